// The output folder of a batch and everything the tool keeps in it: its
// subfolders, the names of its files, the lock that keeps a second batch out
// while one writes, the removal of files an earlier batch left that do not
// say what this one found, and the temporary files that exist only while a
// file is written. run and merge write their folders through an OutputTree
// each, so every command takes, refuses and warns about the lock alike, and
// a temporary a killed writer left is removed by the next batch that holds
// the folder. (pack writes one file, whole or not at all, through
// writeFileAtomically in output_files.h.)
//
//   OutputTree tree({.folder = "out", .subfolders = {"failed", "dxil"}}, say);
//   if (!tree.hold(error)) return fail(error);   // made, locked, listed, swept
//   tree.write("dxil", "a.dxil", bytes);         // false: said through `say`
//   tree.removeEarlier("failed", "a.dxil.txt");  // only if it was there
//   tree.release();                              // or when the tree dies
//
// A staged tree (merge) gives no file its name until commit(): every file
// waits under a temporary name and every removal waits too, so a batch that
// stops or fails before commit() leaves the folder as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

namespace quillwork {

// Where a message for standard error goes (without its line end).
using MessageSink = std::function<void(std::string_view)>;

// The file in an output folder whose lock says a batch is writing into the
// folder; it exists while the batch does.
inline constexpr std::string_view kOutputLockFileName = ".quillwork.lock";

// What a command writes: the folder (narrow text as given), the subfolders
// made inside it once it is held, and whether its files are staged.
struct OutputLayout {
  std::string folder;
  std::vector<std::string> subfolders;
  bool staged = false;
};

// Raw bytes, or a text whose line feeds are written as the platform's text
// mode writes them (CR LF on Windows).
enum class FileForm { Binary, Text };

class OutputTree {
 public:
  using Pieces = std::span<const std::span<const uint8_t>>;

  OutputTree(OutputLayout layout, MessageSink message);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // Makes the folder, takes its lock, makes the subfolders, lists what the
  // folders hold and removes the temporaries a killed writer left there.
  // False with the message (line end included) when the batch cannot write
  // the folder: no folder named, a subfolder's name held by a file (found
  // before anything is made), a folder that cannot be made, a lock file that
  // cannot be made or is no file, another batch holding the lock. A file
  // system that cannot lock at all is warned about through the sink, and the
  // batch goes on without the lock (and leaves the temporaries alone: a
  // second batch may be writing them).
  bool hold(std::string& error);

  const std::filesystem::path& root() const { return root_; }
  // The path of a file of the folder ("": the folder itself).
  std::filesystem::path path(std::string_view folder, std::string_view fileName) const;
  // Whether the folder held the file when the tree was held.
  bool heldEarlier(std::string_view folder, std::string_view fileName) const;

  // Writes the file whole (output_files.h). A failure is said through the
  // sink as "cannot write <path>: <reason>" and counted; of many failures
  // for one reason (a full disk) only the first ten are said, and release()
  // says how many more there were. Workers may write at once.
  bool write(std::string_view folder, std::string_view fileName, Pieces pieces, FileForm form = FileForm::Binary);
  bool write(std::string_view folder, std::string_view fileName, std::span<const uint8_t> bytes);
  bool write(std::string_view folder, std::string_view fileName, std::string_view bytes,
             FileForm form = FileForm::Binary);
  // Removes a file the folder held when the tree was held (and nothing
  // else): it does not say what this batch found.
  void removeEarlier(std::string_view folder, std::string_view fileName);

  // Staged trees: puts the file `fileName` that `from` read as `read` into
  // the tree as `folder`/`toName`: as a hard link to it where the file system
  // allows and it is still the file read, else as a copy of the bytes read,
  // so what the tree gets is what was read. Nothing when the tree holds that
  // very file under the name already.
  bool place(std::string_view folder, std::string_view toName, const platform::FolderReader& from,
             const std::string& fileName, const platform::RegularFileRead& read);

  // Gives every staged file its name and carries out the removals. False
  // when a rename failed (said through the sink); the rest still goes on.
  bool commit();

  // Files that could not be written, placed or renamed.
  uint64_t failures() const;

  // Discards what is staged and not committed (with the folders this tree
  // made, if they are empty again), lets go of the lock and says the counts
  // of failures not said one by one. Idempotent.
  void release();

 private:
  struct Staged {
    std::filesystem::path temporary;
    std::filesystem::path target;
  };
  struct Listed {
    std::string folder;
    std::unordered_set<std::string> names;
  };

  bool subfoldersCanBeMade(std::string& error) const;
  bool makeFolder(const std::filesystem::path& folder, std::string& error);
  bool takeLock(std::string& error);
  void listAndSweep(bool sweep);
  const Listed* listed(std::string_view folder) const;
  bool stage(const std::filesystem::path& target, Pieces pieces, FileForm form);
  bool stageLink(const std::filesystem::path& target, const platform::FolderReader& from,
                 const std::string& fileName, const platform::RegularFileRead& read);
  bool failed(const std::filesystem::path& path, const std::string& error);
  void discard();

  OutputLayout layout_;
  MessageSink message_;
  std::filesystem::path root_;
  std::unique_ptr<platform::FileLock> lock_;
  bool locked_ = false;
  std::vector<std::filesystem::path> made_;  // folders this tree created, parents first
  std::vector<Listed> listed_;
  mutable std::mutex mutex_;  // guards staged_, removals_, failures_ and reasons_
  std::vector<Staged> staged_;
  std::vector<std::filesystem::path> removals_;
  bool committed_ = false;
  uint64_t failures_ = 0;
  std::map<std::string, uint64_t> reasons_;  // failures by reason, for the counts release() says
};

}  // namespace quillwork
