// The few operating-system services that differ between Windows and Linux.
// Everything else in the tool is portable C++.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillwork::platform {

// The DXC library's file name on this platform.
const char* dxcLibraryName();
// Where a DXC release archive for this platform keeps that file, as a user
// would write it after the release's folder ("lib", "bin\\x64").
const char* dxcReleaseLibraryFolder();

// The Vulkan loader's file name on this platform, for openLibrary's search.
const char* vulkanLoaderName();

// Opens a shared library; null on failure, with the system loader's reason in
// *reason when it is not null (dlerror on Linux, without the path it starts
// with; the system's text for the error on Windows). Windows searches the
// library's own folder for its dependencies (LoadLibraryExA with
// LOAD_WITH_ALTERED_SEARCH_PATH) when given a path; a bare file name is left
// to the system's search.
void* openLibrary(const std::string& path, std::string* reason = nullptr);
void* librarySymbol(void* library, const char* name);
// The file of the loaded library that holds the code at address (a symbol
// librarySymbol returned); empty when the system cannot tell. A library
// found by the system's search is named where the search found it.
std::filesystem::path loadedLibraryFile(const void* address);
// The DXIL validator's file name on this platform; DXC looks for it beside
// itself and signs DXIL only when it finds it.
const char* dxilLibraryName();

// Hardware threads the platform reports (0 when unknown).
unsigned hardwareThreadCount();

// The number of processors this process may run on, following the processor
// group and affinity rules; 0 when it cannot be told (the caller then uses
// the hardware thread count).
unsigned affinityProcessorCount();

// A number identifying the calling thread, unique among live threads.
uint64_t currentThreadId();

// The number of the calling process.
uint64_t currentProcessId();

// Conversion between narrow argument/name text and file-system paths in the
// platform's file-name encoding.
std::filesystem::path pathFromNarrow(std::string_view text);
std::string narrowFromPath(const std::filesystem::path& path);
// Narrow argument text as the wide text DXC takes its arguments in: UTF-8
// decoded on Linux (each byte of a sequence that is not UTF-8 as U+FFFD), the
// code page's conversion on Windows.
std::wstring wideFromNarrow(std::string_view text);

// What tells two names of one file from two files (Linux: the device and
// the inode; Windows: the volume serial number and the file index).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A regular file read whole. Only regular files are opened for reading, and
// never in a way that waits: a FIFO without a writer, a terminal or a device
// that never ends would otherwise hold a batch forever. The size is taken
// from the file system before anything is read. With Links::Refuse a
// symbolic link at the path (Windows: any reparse point) is not a regular
// file either: for files only this tool writes, where a link can only have
// been put by someone else, to make the tool read whatever it points to.
struct RegularFileRead {
  enum class Status { Ok, CannotRead, NotRegular, TooLarge };
  Status status = Status::CannotRead;
  std::string reason;          // the system's text for CannotRead
  std::vector<uint8_t> bytes;  // the whole file when Ok
  int64_t modifiedSeconds = 0; // when Ok: the file's modification time, seconds since 1970
  FileIdentity identity;       // when Ok: which file was read
};
enum class Links { Follow, Refuse };
RegularFileRead readRegularFile(const std::filesystem::path& path, uint64_t maxSize, Links links = Links::Follow);

// The identity of the regular file at path; nullopt for anything else,
// including a symbolic link (Windows: any reparse point), which is not
// looked through.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path);

// A folder whose files are read as input that may be hostile: a symbolic
// link at a file's name is never followed, and neither is one at the name
// of a folder opened inside it, so nothing outside the folder is read
// through it. While a reader is open, it reads the folder it opened, even
// when that folder's name is given to another meanwhile.
class FolderReader {
 public:
  FolderReader() = default;
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Opens the folder at path, following links to it as any path given by
  // whoever runs the tool. False with the reason.
  bool open(const std::filesystem::path& path, std::string& reason);
  // Opens the folder name inside parent; a link at the name is refused
  // ("a symbolic link"), and so is anything but a folder ("not a folder").
  bool openInside(const FolderReader& parent, const std::string& name, std::string& reason);

  bool isOpen() const { return handle_ != -1; }
  const std::filesystem::path& path() const { return path_; }

  // The regular file of that name in the folder, read whole as
  // readRegularFile does, with its identity; a link at the name is
  // NotRegular.
  RegularFileRead read(const std::string& fileName, uint64_t maxSize) const;

  // Gives the file of that name a second name, to (a hard link), if the
  // name still holds the file of that identity. False, with nothing left at
  // to, when it does not, when to is taken, or when the file system cannot
  // link there (another file system, or one without hard links).
  bool linkTo(const std::string& fileName, const FileIdentity& identity, const std::filesystem::path& to) const;

 private:
  std::filesystem::path path_;
  intptr_t handle_ = -1;
};

// Renames the file (or symbolic link) from over to, replacing a file or a
// link there, never a folder. False with the system's reason.
bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason);

// Whether the regular file at path holds exactly these bytes, given in
// pieces that the file holds one after another. A symbolic link at the path
// (Windows: any reparse point) is not looked through. The size is asked
// first and the contents are then compared a block at a time, so a file of
// another size is not read at all and a long one is neither held in memory
// nor read past its first difference.
bool regularFileHolds(const std::filesystem::path& path, std::span<const std::span<const uint8_t>> pieces);

// Sets a file's modification time to now. On Linux the file system's own
// clock decides (a network file system uses its server's), so machines that
// share a folder agree on the order of their uses even when their clocks
// differ. False when the file cannot be changed.
bool touchFile(const std::filesystem::path& path);

// An environment variable's value as a path, in the platform's file-name
// encoding (wide on Windows, so folder names outside the code page survive).
// Nullopt when the variable is unset or empty.
std::optional<std::filesystem::path> environmentPath(const char* name);

// Where quillwork keeps its compile cache when no folder is named:
// QUILLWORK_CACHE when set; otherwise the user's cache folder,
// $XDG_CACHE_HOME/quillwork (an absolute XDG_CACHE_HOME only, as the XDG
// rules ask) or else $HOME/.cache/quillwork on Linux, and
// %LOCALAPPDATA%\quillwork\cache on Windows. Empty when none of these
// variables is set.
std::filesystem::path defaultCacheFolder();

// Forces a folder's entries (a completed rename) to stable storage; a no-op
// where the platform has no such call.
bool flushDirectory(const std::filesystem::path& folder);

// What a text-mode stream writes for a line feed: "\r\n" on Windows.
extern const std::string_view kTextLineEnd;

// A file written in place of another. It gets its name only once it is
// complete, so a reader of the path sees the old file or the new one whole,
// never a part; and a process that dies while writing leaves nothing behind.
// Linux: an unnamed file in the path's folder (O_TMPFILE) linked into place.
// Windows: a file under a short temporary name, marked for deletion (which
// the system carries out when the process ends, however it ends) until it is
// renamed into place. Either way the last step, from the complete file to
// the path, can leave the temporary name behind if the process is killed
// between its two system calls; and on a Linux file system without unnamed
// files the temporary name is used throughout, as on Windows.
//
//   ReplacementFile file;
//   if (!file.create(path, names, reason) || !file.write(bytes, reason) || !file.commit(false, reason)) ...
//
// An uncommitted file is discarded when the object dies.
class ReplacementFile {
 public:
  // Gives a new short file name at each call, for the moments a temporary
  // file needs a name; names already taken are skipped.
  using TemporaryNames = std::function<std::string()>;

  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the file in the folder of path. False with the system's reason.
  bool create(const std::filesystem::path& path, const TemporaryNames& temporaryNames, std::string& reason);
  // Appends bytes. False with the reason (a full disk, say).
  bool write(std::span<const uint8_t> bytes, std::string& reason);
  // Puts the complete file at the path, replacing a file or a symbolic link
  // there (never a folder). With durable, the data and then the folder entry
  // are forced to stable storage, so a power cut cannot leave a renamed file
  // without its contents. False with the reason; the path is then unchanged.
  bool commit(bool durable, std::string& reason);

 private:
  void discard();

  std::filesystem::path path_;
  std::filesystem::path temporaryPath_;  // empty while the file has no name
  TemporaryNames temporaryNames_;
  intptr_t handle_ = -1;
};

// Removes a file or a symbolic link, never a folder. True when nothing is
// left at the path (including when there was nothing).
bool removeFile(const std::filesystem::path& path);

// An exclusive lock held through a lock file, which exists only while the
// lock is held. The system releases the lock when the process ends, however
// it ends (Linux: flock on the file; Windows: the file opened without
// sharing, deleted when closed). The name is never followed as a symbolic
// link: anyone who may write the folder could otherwise have the lock
// create a file wherever the link points.
class FileLock {
 public:
  enum class Outcome { Held, Busy, Failed, Unsupported };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock, creating the file; a symbolic link at the name is
  // replaced by the file, never followed. Busy when another process (or
  // another FileLock of this one) holds it; Failed with the reason when the
  // file cannot be made or something other than a file or a link holds the
  // name ("not a regular file"); Unsupported with the system's reason when
  // the file system cannot lock at all (a network file system without its
  // lock service), and then no file is left and nothing is held.
  Outcome acquire(const std::filesystem::path& path, std::string& reason);

 private:
  std::filesystem::path path_;
  intptr_t handle_ = -1;
};

// The exit code of a process ended by a second request to stop, as a shell
// gives a command that Ctrl-C ended.
inline constexpr int kStopExitCode = 130;

// Requests to stop: Ctrl-C and the system's requests to end the process
// (Linux: SIGINT and SIGTERM; Windows: the console's Ctrl-C, Ctrl-Break and
// close, log-off and shut-down events). Once catchStopRequests has run, the
// first request only raises the flag stopRequested reads, so a batch can
// finish the containers in hand and write what it did; a second ends the
// process at once with kStopExitCode. Before that, a request ends the
// process as the system would. Calling it again does no harm (a library
// that put in handlers of its own is overruled).
void catchStopRequests();
bool stopRequested();

// A write to a pipe whose reader has gone (a run piped into `head`) fails
// with an error, as a write to a full disk does, instead of ending the
// process (Linux ignores SIGPIPE; Windows has no such signal).
void ignoreClosedPipes();

// An image of 8-bit RGBA texels, rows from the top.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// PNG through the platform's codec: libpng on Linux, the Windows Imaging
// Component on Windows. False with the codec's reason.
bool encodePng(const RgbaImage& image, std::vector<uint8_t>& png, std::string& reason);
// Any PNG the codec reads (palette, grey, 16-bit, interlaced), as RGBA. A
// header may claim any size: one of more than maxPixels pixels is refused
// ("the image has <w> x <h> pixels, more than <maxPixels>") before its
// pixels are allocated.
bool decodePng(std::span<const uint8_t> png, RgbaImage& image, std::string& reason, uint64_t maxPixels);
// The reason decodePng gives for a picture of more than maxPixels pixels.
std::string tooManyPixels(uint64_t width, uint64_t height, uint64_t maxPixels);

// The stream writes to a terminal (a console on Windows) that a person is
// watching, rather than to a pipe or a file.
bool isTerminal(std::FILE* stream);

}  // namespace quillwork::platform
