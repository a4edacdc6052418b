#include "dxc/dxc_library.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/platform.h"

#if defined(_WIN32)
// DXC allocates the commit hash with the COM task allocator on Windows.
extern "C" __declspec(dllimport) void __stdcall CoTaskMemFree(void* memory);
#if defined(_MSC_VER)
#pragma comment(lib, "ole32.lib")
#endif
#endif

namespace quillwork {

namespace fs = std::filesystem;

namespace {

// The commit hash text is DXC's allocation; it must go back to DXC's own
// allocator (malloc in the Linux builds).
void freeDxcText(char* text) {
#if defined(_WIN32)
  CoTaskMemFree(text);
#else
  std::free(text);
#endif
}

// The status of a path, with "does not exist" kept apart from real errors:
// a missing file or a path through a non-folder is an ordinary answer, while
// anything else (access denied, a loop of links) is reported to the caller.
struct PathState {
  bool exists = false;
  bool isDirectory = false;
  std::string error;
};

PathState pathState(const fs::path& path, const char* operation) {
  std::error_code code;
  fs::file_status status = fs::status(path, code);
  PathState state;
  if (status.type() == fs::file_type::not_found) return state;
  if (code) {
    state.error = fmt::format("{} {}: {}", operation, platform::narrowFromPath(path), code.message());
    return state;
  }
  state.exists = true;
  state.isDirectory = status.type() == fs::file_type::directory;
  return state;
}

// The path handed to the system loader, and the files looked for on the way.
// A folder is searched in the places release archives put the library (Linux
// archives use lib/, Windows ones bin/x64/).
struct LibraryChoice {
  std::string path;                // empty: no file to load
  std::vector<std::string> tried;  // the candidates looked for, in order
  std::string error;               // a file-system error of the search
};

LibraryChoice chooseLibraryPath(const std::string& folder) {
  LibraryChoice choice;
  if (folder.empty()) {
    choice.path = platform::dxcLibraryName();
    return choice;
  }
  fs::path base = platform::pathFromNarrow(folder);
  PathState baseState = pathState(base, "status");
  if (!baseState.error.empty()) {
    choice.error = baseState.error;
    return choice;
  }
  if (!baseState.isDirectory) {
    choice.path = folder;
    return choice;
  }
  const fs::path candidates[] = {
      base / platform::dxcLibraryName(),
      base / "lib" / platform::dxcLibraryName(),
      base / "bin" / platform::dxcLibraryName(),
      base / "bin" / "x64" / platform::dxcLibraryName(),
  };
  for (const fs::path& candidate : candidates) {
    choice.tried.push_back(platform::narrowFromPath(candidate));
    PathState state = pathState(candidate, "exists");
    if (!state.error.empty()) {
      choice.error = state.error;
      return choice;
    }
    if (state.exists) {
      choice.path = choice.tried.back();
      return choice;
    }
  }
  return choice;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (const std::string& item : texts) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// A failed load as a user reads it: what failed and why, what was looked
// for, and what to give --dxc instead.
std::string loadFailure(const std::string& what, const LibraryChoice& choice) {
  std::string text = what;
  if (!choice.tried.empty()) {
    text += "\n  tried " + joined(choice.tried);
  } else if (choice.path == platform::dxcLibraryName()) {
    text += fmt::format("\n  tried {} through the system's library search", choice.path);
  }
  text += fmt::format("\n  give --dxc the folder that holds {} (<release>{}{} of a DXC release)",
                      platform::dxcLibraryName(), char(fs::path::preferred_separator),
                      platform::dxcReleaseLibraryFolder());
  return text;
}

// "dxcompiler MAJOR.MINOR[ commit COUNT HASH]" from a throwaway compiler.
// Every object made here is released before returning. Returns the result of
// creating the compiler; on a failure the description is left as it was.
QW_CALLS_INTO_DXC dxc::HRESULT describeCompiler(dxc::DxcCreateInstanceProc create, std::string& description) {
  DxcRef<dxc::IDxcCompiler3> compiler;
  dxc::HRESULT created = create(dxc::CLSID_DxcCompiler, dxc::IID_IDxcCompiler3, compiler.receive());
  if (created < 0) return created;
  if (!compiler) return dxc::kNoInterface;

  std::string version;
  DxcRef<dxc::IDxcVersionInfo> info;
  if (compiler->QueryInterface(dxc::IID_IDxcVersionInfo, info.receive()) >= 0 && info) {
    dxc::UINT32 major = 0, minor = 0;
    info->GetVersion(&major, &minor);
    version = fmt::format("{}.{}", major, minor);
  }
  description = "dxcompiler " + version;

  DxcRef<dxc::IDxcVersionInfo2> info2;
  if (compiler->QueryInterface(dxc::IID_IDxcVersionInfo2, info2.receive()) >= 0 && info2) {
    dxc::UINT32 count = 0;
    char* hash = nullptr;
    dxc::HRESULT status = info2->GetCommitInfo(&count, &hash);
    if (hash) {
      if (status >= 0) description += fmt::format(" commit {} {}", count, hash);
      freeDxcText(hash);
    }
  }
  return created;
}

}  // namespace

DxcLibrary& dxcLibrary() {
  // Never destroyed: worker threads and late callers may still use it while
  // the process shuts down, and DXC itself is never unloaded.
  static DxcLibrary* library = new DxcLibrary;
  return *library;
}

bool loadDxc(const std::string& folder, std::string* error) {
  DxcLibrary& library = dxcLibrary();
  std::lock_guard lock(library.loadLock);
  if (library.entryPoint.load()) return true;

  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  LibraryChoice choice = chooseLibraryPath(folder);
  if (!choice.error.empty()) return fail(choice.error);
  if (choice.path.empty())
    return fail(loadFailure(fmt::format("cannot load {}: no {} there", folder, platform::dxcLibraryName()), choice));
  const std::string& path = choice.path;

  // The module handle is dropped on purpose: DXC stays loaded for the life
  // of the process, even when it turns out to lack the export.
  std::string reason;
  void* module = platform::openLibrary(path, &reason);
  if (!module) return fail(loadFailure(fmt::format("cannot load {}: {}", path, reason), choice));
  auto create = reinterpret_cast<dxc::DxcCreateInstanceProc>(platform::librarySymbol(module, "DxcCreateInstance"));
  if (!create) return fail(loadFailure(path + " has no DxcCreateInstance", choice));

  // A DXC that will not make a compiler could compile nothing: it fails the
  // load, so a batch stops before its first shader instead of failing each.
  dxc::HRESULT created = describeCompiler(create, library.description);
  if (created < 0)
    return fail(loadFailure(fmt::format("{} refused to create a compiler (error 0x{:08X})", path, uint32_t(created)), choice));
  library.entryPoint.store(create);
  return true;
}

std::string dxcDescription() {
  DxcLibrary& library = dxcLibrary();
  std::lock_guard lock(library.loadLock);
  return library.description;
}

QW_CALLS_INTO_DXC DxcContext openDxcContext() {
  DxcContext context;
  dxc::DxcCreateInstanceProc create = dxcLibrary().entryPoint.load();
  if (!create) return context;
  // A refusal leaves the context without a compiler; whatever came back
  // with a failure code is not trusted as a compiler.
  if (create(dxc::CLSID_DxcCompiler, dxc::IID_IDxcCompiler3, context.compiler.receive()) < 0)
    context.compiler.reset();
  return context;
}


bool hasCompiler(const DxcContext& context) { return bool(context.compiler); }

}  // namespace quillwork
