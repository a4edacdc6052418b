#include "batch/output_tree.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "batch/output_files.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

// Failures for one reason said one by one; the rest are counted. A full
// disk fails every file of a run after it for the same reason, and ten
// thousand lines would hide everything else said.
constexpr uint64_t kSaidPerReason = 10;

std::string cannotCreate(const fs::path& folder, const std::error_code& code) {
  return "cannot create " + platform::narrowFromPath(folder) + ": " + code.message() + "\n";
}

// The system's reason in a writer's "cannot write <path>: <reason>".
std::string reasonOf(const std::string& error, const fs::path& path) {
  std::string prefix = "cannot write " + platform::narrowFromPath(path) + ": ";
  return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes the file whole (output_files.h); a fresh one, which the caller
// knows is not there, without looking for it first.
bool writeWhole(const fs::path& path, OutputTree::Pieces pieces, FileForm form, bool fresh, std::string& error) {
  if (form == FileForm::Text) {
    std::vector<std::string_view> texts;
    for (std::span<const uint8_t> piece : pieces)
      texts.emplace_back(reinterpret_cast<const char*>(piece.data()), piece.size());
    return writeTextOutputFile(path, texts, &error);
  }
  if (fresh && pieces.size() == 1) return writeNewOutputFile(path, pieces[0], &error);
  return writeOutputFile(path, pieces, &error);
}

// The folders that creating `folder` with its parents makes, parents first.
std::vector<fs::path> missingFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code code;
    if (fs::exists(fs::symlink_status(at, code))) break;
    missing.insert(missing.begin(), at);
    if (at == at.parent_path()) break;
  }
  return missing;
}

}  // namespace

OutputTree::OutputTree(OutputLayout layout, MessageSink message)
    : layout_(std::move(layout)), message_(std::move(message)), root_(platform::pathFromNarrow(layout_.folder)) {}

OutputTree::~OutputTree() { release(); }

fs::path OutputTree::path(std::string_view folder, std::string_view fileName) const {
  fs::path file = platform::pathFromNarrow(fileName);
  return folder.empty() ? root_ / file : root_ / platform::pathFromNarrow(folder) / file;
}

const OutputTree::Listed* OutputTree::listed(std::string_view folder) const {
  for (const Listed& l : listed_)
    if (l.folder == folder) return &l;
  return nullptr;
}

bool OutputTree::heldEarlier(std::string_view folder, std::string_view fileName) const {
  const Listed* l = listed(folder);
  return l && l->names.count(std::string(fileName)) != 0;
}

bool OutputTree::hold(std::string& error) {
  if (layout_.folder.empty()) {
    error = "--out missing\n";
    return false;
  }
  if (!subfoldersCanBeMade(error) || !makeFolder(root_, error) || !takeLock(error)) return false;
  for (const std::string& subfolder : layout_.subfolders)
    if (!makeFolder(root_ / platform::pathFromNarrow(subfolder), error)) return false;
  // Only a held folder is this batch's alone: without the lock a second
  // batch's temporaries may be in it.
  listAndSweep(locked_);
  return true;
}

// A name held by a file (the subfolder's or an ancestor's) is found before
// anything is made, so a refused batch leaves nothing behind.
bool OutputTree::subfoldersCanBeMade(std::string& error) const {
  for (const std::string& subfolder : layout_.subfolders) {
    fs::path folder = root_ / platform::pathFromNarrow(subfolder);
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
      std::error_code code;
      fs::file_status status = fs::status(at, code);
      if (fs::exists(status) && !fs::is_directory(status)) {
        error = cannotCreate(folder, std::make_error_code(std::errc::not_a_directory));
        return false;
      }
      if (at == at.parent_path()) break;
    }
  }
  return true;
}

bool OutputTree::makeFolder(const fs::path& folder, std::string& error) {
  std::vector<fs::path> missing = missingFolders(folder);
  std::error_code code;
  fs::create_directories(folder, code);
  if (!code && !fs::is_directory(folder, code)) code = std::make_error_code(std::errc::not_a_directory);
  if (code) {
    error = cannotCreate(folder, code);
    return false;
  }
  made_.insert(made_.end(), missing.begin(), missing.end());
  return true;
}

// The lock is taken before the subfolders are made, so a batch refused for
// another one's lock changes nothing in the folder.
bool OutputTree::takeLock(std::string& error) {
  fs::path lockPath = root_ / kOutputLockFileName;
  lock_ = std::make_unique<platform::FileLock>();
  std::string reason;
  switch (lock_->acquire(lockPath, reason)) {
    case platform::FileLock::Outcome::Held:
      locked_ = true;
      return true;
    case platform::FileLock::Outcome::Busy:
      // Two batches writing one folder would tear each other's files.
      error = "another run is writing into " + layout_.folder + "\n";
      return false;
    case platform::FileLock::Outcome::Unsupported:
      // Every file is still written whole, so the batch goes on; it says so,
      // since it can no longer keep a second one out of the folder.
      message_("warning: cannot lock " + platform::narrowFromPath(lockPath) + ": " + reason +
               "; a second run writing into " + layout_.folder + " at the same time would not be stopped");
      return true;
    case platform::FileLock::Outcome::Failed:
      break;
  }
  error = "cannot create " + platform::narrowFromPath(lockPath) + ": " + reason + "\n";
  return false;
}

// One listing per folder serves every later question about what was there
// (a batch asks about thousands of files that mostly are not), and finds
// the temporaries of a writer that was killed between creating a file and
// giving it its name.
void OutputTree::listAndSweep(bool sweep) {
  std::vector<std::string> folders = {""};
  folders.insert(folders.end(), layout_.subfolders.begin(), layout_.subfolders.end());
  for (const std::string& folder : folders) {
    Listed l{folder, {}};
    std::error_code code;
    fs::path at = folder.empty() ? root_ : root_ / platform::pathFromNarrow(folder);
    for (fs::directory_iterator it(at, code), end; !code && it != end; it.increment(code)) {
      std::string name = platform::narrowFromPath(it->path().filename());
      std::error_code status;
      if (sweep && isTemporaryFileName(name) && !it->is_directory(status) && platform::removeFile(it->path())) continue;
      l.names.insert(std::move(name));
    }
    listed_.push_back(std::move(l));
  }
}

bool OutputTree::failed(const fs::path& path, const std::string& error) {
  std::lock_guard lock(mutex_);
  ++failures_;
  if (reasons_[reasonOf(error, path)]++ < kSaidPerReason) message_(error);
  return false;
}

bool OutputTree::write(std::string_view folder, std::string_view fileName, Pieces pieces, FileForm form) {
  fs::path target = path(folder, fileName);
  if (layout_.staged) return stage(target, pieces, form);
  std::string error;
  // A file the folder did not hold is not looked for first: in a fresh
  // folder that is every file.
  return writeWhole(target, pieces, form, !heldEarlier(folder, fileName), error) || failed(target, error);
}

bool OutputTree::write(std::string_view folder, std::string_view fileName, std::span<const uint8_t> bytes) {
  return write(folder, fileName, Pieces(&bytes, 1));
}

bool OutputTree::write(std::string_view folder, std::string_view fileName, std::string_view bytes, FileForm form) {
  std::span<const uint8_t> piece = bytesOf(bytes);
  return write(folder, fileName, Pieces(&piece, 1), form);
}

// The staged file is written whole under its temporary name, which no other
// file has, so it is written without being compared with anything.
bool OutputTree::stage(const fs::path& target, Pieces pieces, FileForm form) {
  fs::path temporary = target.parent_path() / temporaryFileName();
  std::string error;
  if (!writeWhole(temporary, pieces, form, true, error))
    return failed(target, "cannot write " + platform::narrowFromPath(target) + ": " + reasonOf(error, temporary));
  std::lock_guard lock(mutex_);
  staged_.push_back({std::move(temporary), target});
  return true;
}

void OutputTree::removeEarlier(std::string_view folder, std::string_view fileName) {
  if (!heldEarlier(folder, fileName)) return;
  fs::path file = path(folder, fileName);
  if (!layout_.staged) {
    platform::removeFile(file);
    return;
  }
  std::lock_guard lock(mutex_);
  removals_.push_back(std::move(file));
}

bool OutputTree::place(std::string_view folder, std::string_view toName, const platform::FolderReader& from,
                       const std::string& fileName, const platform::RegularFileRead& read) {
  fs::path target = path(folder, toName);
  // Merged again into the same folder: the name already holds the file.
  if (platform::regularFileIdentity(target) == read.identity) return true;
  if (stageLink(target, from, fileName, read)) return true;
  return write(folder, toName, std::span<const uint8_t>(read.bytes));
}

// A link takes a temporary name first, as every file does, so the target
// changes in one rename.
bool OutputTree::stageLink(const fs::path& target, const platform::FolderReader& from, const std::string& fileName,
                           const platform::RegularFileRead& read) {
  fs::path temporary = target.parent_path() / temporaryFileName();
  if (!from.linkTo(fileName, read.identity, temporary)) return false;
  if (layout_.staged) {
    std::lock_guard lock(mutex_);
    staged_.push_back({std::move(temporary), target});
    return true;
  }
  std::string reason;
  if (platform::renameFile(temporary, target, reason)) return true;
  platform::removeFile(temporary);
  return false;
}

bool OutputTree::commit() {
  std::vector<Staged> staged;
  std::vector<fs::path> removals;
  {
    std::lock_guard lock(mutex_);
    staged.swap(staged_);
    removals.swap(removals_);
    committed_ = true;
  }
  bool ok = true;
  for (const Staged& file : staged) {
    std::string reason;
    if (!platform::renameFile(file.temporary, file.target, reason))
      ok = failed(file.target, "cannot write " + platform::narrowFromPath(file.target) + ": " + reason);
    // A rename onto a name that is already a link to the same file does
    // nothing and leaves the temporary name; it goes here too.
    platform::removeFile(file.temporary);
  }
  for (const fs::path& file : removals) platform::removeFile(file);
  return ok;
}

uint64_t OutputTree::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void OutputTree::discard() {
  std::lock_guard lock(mutex_);
  for (const Staged& file : staged_) platform::removeFile(file.temporary);
  staged_.clear();
  removals_.clear();
}

void OutputTree::release() {
  discard();
  lock_.reset();
  // A batch that stopped before writing anything leaves no folder it made.
  if (layout_.staged && !committed_) {
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
      std::error_code ignored;
      fs::remove(*folder, ignored);  // only an empty one
    }
  }
  made_.clear();
  std::map<std::string, uint64_t> reasons;
  {
    std::lock_guard lock(mutex_);
    reasons.swap(reasons_);
  }
  for (const auto& [reason, count] : reasons)
    if (count > kSaidPerReason) message_(fmt::format("cannot write {} more files: {}", count - kSaidPerReason, reason));
}

}  // namespace quillwork
