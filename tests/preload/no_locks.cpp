// Preloaded into a program (LD_PRELOAD), makes every flock fail as it does
// on a file system that cannot lock at all: a network file system whose
// lock service is missing answers ENOLCK.
#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
