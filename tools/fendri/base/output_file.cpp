/*
 * Writes an output under a temporary name and gives it its final name only when it is complete.
 * OutputClaims compares paths by NormalisedPath, so two spellings of one file collide. An
 * OutputFile goes through Open, any number of WriteAt and ReadAt calls, then Commit; Abandon
 * undoes it at any point before that and also runs from the destructor. The descriptor and the
 * temporary name are its state, and the process-wide table behind Process() knows the same name,
 * so a stop can remove the file.
 */
#include "tools/fendri/base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "tools/fendri/base/process.h"
#include "tools/fendri/base/say.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

std::string Why(int err) { return std::strerror(err); }


}  // namespace

bool OutputInPlace(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// weakly_canonical resolves links in the part of the path that exists and tidies the rest as text,
// so outputs not yet written can be compared too.
std::string NormalisedPath(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::path(path).lexically_normal().string() : p.string();
}

void OutputClaims::AddInput(const std::string& path) { inputs_.emplace(NormalisedPath(path), path); }

bool OutputClaims::IsInput(const std::string& path) const { return inputs_.count(NormalisedPath(path)) != 0; }

bool OutputClaims::Claim(const std::string& path, const std::string& owner, std::string* error) {
  const std::string key = NormalisedPath(path);
  if (inputs_.count(key)) {
    *error = "would overwrite the input " + inputs_[key];
    return false;
  }
  // emplace leaves an existing entry alone, so on a collision `it` points to the earlier owner.
  const auto [it, fresh] = outputs_.emplace(key, owner);
  if (!fresh) {
    *error = "is also the output of " + it->second;
    return false;
  }
  return true;
}

void SweepStaleTemps(const std::vector<std::string>& outputs) {
  std::set<std::string> given;  // a sequence's frames share a few folders
  for (const std::string& o : outputs)
    if (!o.empty()) given.insert(fs::path(o).parent_path().string());
  std::map<std::string, std::string> folders;  // by normalised path, as first given
  // The set has already reduced the outputs to distinct spellings, so the file system is asked
  // once per spelling, not once per frame. An empty folder means the current one.
  for (const std::string& folder : given) folders.emplace(NormalisedPath(folder.empty() ? "." : folder), folder);
  for (const auto& [key, folder] : folders) {
    const StaleTemps found = RemoveStaleTemps(folder);
    for (const std::string& f : found.removed)
      Say(NoteLine("note: removed " + f + ", a temporary file left by a run that ended"), LogLevel::kInfo);
    for (const std::string& f : found.kept)
      Say(WarningLine(f, "a temporary file left by a run that ended, kept: its process number is in use "
                         "again; remove it if no run is writing it"),
          LogLevel::kWarning);
  }
}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path, bool replace, std::string* error) {
  Abandon();
  path_ = path;
  replace_ = replace;
  std::error_code ec;
  const fs::path p(path);
  if (p.filename().empty()) {
    *error = "names a folder, not a file";
    return false;
  }
  // Looks at a link itself, not its target: a dangling link counts as existing, and with `replace`
  // the rename replaces the link.
  const fs::file_status st = fs::symlink_status(p, ec);
  if (fs::is_directory(st)) {
    *error = "is a folder";
    return false;
  }
  if (!replace && fs::exists(st)) {
    *error = "exists; use --force to replace it";
    return false;
  }
  if (p.has_parent_path()) {
    fs::create_directories(p.parent_path(), ec);
    if (ec) {
      *error = "cannot create the folder " + p.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  // The temporary name cuts the stem short, so creating it would succeed; without this test the
  // error would come only at the rename, after all the writing.
  if (p.filename().string().size() > 255) {
    *error = "cannot create the file: " + Why(ENAMETOOLONG);
    return false;
  }
  fd_ = Process().create_temp(p.string(), &temp_);
  if (fd_ < 0) {
    const int err = errno;
    // create_temp sets the name before it tries to open the file. Left in place, it would make
    // Abandon unlink a file this object did not create.
    temp_.clear();
    *error = "cannot create the file: " + Why(err);
    return false;
  }
  return true;
}

bool OutputFile::WriteAt(const void* data, std::size_t size, std::uint64_t offset,
                         std::string* error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite may take only part of the data, so the loop goes on from where it stopped. A write of
    // nothing is reported as a full disk.
    const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write the file: " + Why(n < 0 ? errno : ENOSPC);
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Only the contents go; the descriptor and the temporary name stay, so Abandon still has to remove
// the file.
void OutputFile::Discard() {
  if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
    // The file is removed when the frame fails in any case.
  }
}

std::size_t OutputFile::ReadAt(void* data, std::size_t size, std::uint64_t offset) {
  char* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ >= 0) {
    const int fd = fd_;
    // Cleared before the close, so that Abandon cannot close the same number a second time.
    fd_ = -1;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0) {
      *error = "cannot write the file: " + Why(errno);
      Abandon();
      return false;
    }
  }
  if (temp_.empty()) {
    *error = "was not written";
    return false;
  }
  // After a stop nothing more takes its final name: a frame that was being
  // written when the signal came is not finished as far as the run knows.
  if (!Process().begin_commit()) {
    *error = "stopped before it was complete";
    Abandon();
    return false;
  }
  // From begin_commit to end_commit the commit lock is held, and EndStopped needs it before it
  // ends the process: a stop waits until the move is done.
  int rc = 0;
  if (replace_) {
    rc = std::rename(temp_.c_str(), path_.c_str());
  } else {
    // A hard link fails where a file of that name appeared since Open.
    rc = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = ::link(temp_.c_str(), path_.c_str());
      if (rc == 0) ::unlink(temp_.c_str());
    }
  }
  // Kept before end_commit, which may change errno.
  const int err = errno;
  Process().end_commit();
  if (rc != 0) {
    *error = err == EEXIST ? "exists; use --force to replace it"
                           : "cannot move the finished file into place: " + Why(err);
    Abandon();
    return false;
  }
  // Only takes the name off the table, as the file has moved; clearing temp_ then leaves the
  // destructor nothing to remove.
  Process().release_temp(temp_, false);
  temp_.clear();
  return true;
}

// Can be called repeatedly: after a first call, or after a successful Commit, there is nothing
// left to close or remove.
void OutputFile::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (temp_.empty()) return;
  Process().release_temp(temp_, true);
  temp_.clear();
}

}  // namespace fendri::tool
