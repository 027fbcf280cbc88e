/*
 * Serves the UEFI Simple File System and File protocols from a folder on the host. MountHostVolume
 * registers a volume, OpenVolume gives a handle to its root, and FileOpen makes further handles
 * from one that is open; the calls find their object by looking up the protocol pointer in a
 * registry. A handle keeps a path and a position but no host descriptor, so its calls rebuild the
 * host path and go to the host again. Names are matched without regard to case by reading the
 * host's directories, and space is counted in clusters against the configured size. Volumes and
 * handles live in one shared State until ResetHostVolumes empties it.
 */
#include "platform/storage/HostFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/storage/FileInfo.h"
#include "platform/storage/FileNames.h"
#include "platform/storage/StorageInternal.h"
#include "platform/variables/VariableStore.h"
#include "uefi/Guids.h"

namespace hosted::storage {

// The address of protocol is the key under which the volume is registered, so the object must stay
// where it is while it is mounted or has handles.
class HostVolume {
 public:
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol{};
  VolumeSetup setup;
  // Cleared by unmounting. The object stays, so that open handles can still be looked up and
  // answer EFI_NO_MEDIA.
  bool mounted = true;
};

namespace {

using Components = std::vector<std::u16string>;
// The open mode must equal one of these three values: writing without reading, or creating without
// writing, is refused.
constexpr UINT64 kFileModeValid[] = {EFI_FILE_MODE_READ, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                     EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE};
// As an argument of FileSetPosition this stands for the end of the file and is not stored as a
// position.
constexpr UINT64 kPositionEnd = 0xFFFFFFFFFFFFFFFFULL;

// One entry of a directory as a read hands it out.
struct Listed {
  std::u16string name;  // "." and ".." too
  Components path;      // the entry's own path (for "." and "..", the directories they name)
};

// One open handle. The shared pointer keeps the volume alive for as long as the handle exists.
struct OpenFile {
  EFI_FILE_PROTOCOL protocol{};
  std::shared_ptr<HostVolume> volume;
  Components path;  // from the root, as the host folder spells the names
  bool directory = false;
  // Fixed when the handle is opened. A later change of the file's read-only attribute does not
  // alter it.
  bool writable = false;
  uint64_t position = 0;
  bool listed = false;  // directories: the entries a read walks, taken at the first read after a rewind
  std::vector<Listed> listing;
  // Index in listing of the entry that the next directory read hands out.
  size_t next = 0;
};

// The two vectors own the objects, while the registries lead from a protocol pointer to a plain
// pointer. An object must therefore leave its registry when it leaves its vector.
struct State {
  std::vector<std::shared_ptr<HostVolume>> volumes;
  std::vector<std::unique_ptr<OpenFile>> files;
  Registry<OpenFile> fileRegistry;
  Registry<HostVolume> volumeRegistry;
};

State& S() {
  static State state;
  return state;
}

// ---- host paths --------------------------------------------------------------------------------------

std::string HostPath(const HostVolume& v, const Components& path) {
  // An empty path gives the folder itself, which is the root of the volume.
  std::string out = v.setup.folder;
  for (const std::u16string& c : path) out += "/" + names::ToHost(c);
  return out;
}

// Turns a host error into the status a caller of the protocol sees. Errors without a case of their
// own become EFI_DEVICE_ERROR. Since errno can be changed by a later host call, callers that close
// a descriptor first save it before.
EFI_STATUS FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return EFI_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY: return EFI_ACCESS_DENIED;
    case EROFS: return EFI_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT: return EFI_VOLUME_FULL;
    default: return EFI_DEVICE_ERROR;
  }
}

// A directory or a regular file, not followed through a link.
bool Stat(const std::string& path, struct stat* st) {
  // lstat looks at a link itself, so a link fails both type tests and counts as absent, as do
  // devices, sockets and pipes.
  return lstat(path.c_str(), st) == 0 && (S_ISDIR(st->st_mode) || S_ISREG(st->st_mode));
}

struct HostEntry {
  std::string host;
  std::u16string name;
  bool directory = false;
};

// The entries of a host directory that belong to the volume: legal names, directories and regular
// files only, and of names equal but for case the first in byte order (a FAT directory holds one).
// Sorted by the folded name, so that every read of a directory gives the same order.
std::vector<HostEntry> HostEntries(const std::string& dir) {
  std::vector<HostEntry> entries;
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be opened looks empty, so Lookup finds nothing in it and a directory read
  // ends at once.
  if (d == nullptr) return entries;
  while (struct dirent* e = readdir(d)) {
    HostEntry entry;
    entry.host = e->d_name;
    struct stat st;
    if (!names::FromHost(entry.host, &entry.name) || !Stat(dir + "/" + entry.host, &st)) continue;
    entry.directory = S_ISDIR(st.st_mode);
    entries.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(), [](const HostEntry& a, const HostEntry& b) {
    std::u16string fa = names::Folded(a.name), fb = names::Folded(b.name);
    // The host name breaks ties between names with the same folded form, which makes the survivor
    // below independent of the order readdir gives. Of "README" and "readme" the first is kept, as
    // 'R' sorts before 'r'.
    return fa != fb ? fa < fb : a.host < b.host;
  });
  // Comparing with the last kept entry is enough, because the sort has put names with the same
  // folded form next to each other.
  std::vector<HostEntry> unique;
  for (HostEntry& e : entries)
    if (unique.empty() || !names::SameName(unique.back().name, e.name)) unique.push_back(std::move(e));
  return unique;
}

// The path as the host spells it, when every component exists (all but the last a directory).
bool Lookup(const HostVolume& v, const Components& requested, Components* actual, bool* directory) {
  // Walks down one level at a time, since the host may tell apart names that differ only in case.
  // With a folder EFI/Boot, a request for {efi, boot} finds EFI in the root and then Boot in it,
  // and returns {EFI, Boot}. An empty request is the root and succeeds without a look at the host.
  // The two results are written only on success.
  Components found;
  bool isDirectory = true;
  for (const std::u16string& want : requested) {
    // The component before this one turned out to be a file, so nothing can lie below it.
    if (!isDirectory) return false;
    std::vector<HostEntry> entries = HostEntries(HostPath(v, found));
    const HostEntry* match = nullptr;
    for (const HostEntry& e : entries)
      if (names::SameName(e.name, want)) match = &e;
    if (match == nullptr) return false;
    // The name is copied out here because match points into entries, which ends with this round of
    // the loop.
    found.push_back(match->name);
    isDirectory = match->directory;
  }
  *actual = std::move(found);
  *directory = isDirectory;
  return true;
}

// Opens a file for writing for a handle that may write it, also when the file is read-only: a
// handle that created a file read-only goes on writing it, as on FAT.
int OpenForWrite(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  // Only a refusal for lack of permission is worth a second try; other errors go back to the
  // caller with errno as open left it.
  if (fd >= 0 || errno != EACCES) return fd;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return -1;
  // Lends the owner the write bit just long enough to open the file. The mask drops the file type
  // bits that st_mode also holds: 0100444 with the bit added becomes 0644.
  if (chmod(path.c_str(), (st.st_mode | S_IWUSR) & 07777) != 0) return -1;
  fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  // The host checks permission at the open, so the descriptor stays writable after the old mode is
  // back. errno is kept across that chmod because callers translate it when fd is -1.
  int error = errno;
  chmod(path.c_str(), st.st_mode & 07777);
  errno = error;
  return fd;
}

// ---- times --------------------------------------------------------------------------------------------

// Files keep wall time as the platform's clock gives it, without a time zone: the host's time
// stamps are taken as UTC both ways.
EFI_TIME TimeOf(const struct timespec& ts) {
  struct tm tm;
  time_t seconds = ts.tv_sec;
  gmtime_r(&seconds, &tm);
  EFI_TIME t{};
  // struct tm counts years from 1900 and months from 0, so tm_year 100 with tm_mon 0 is January
  // 2000. The clamp keeps the year within what EFI_TIME allows.
  t.Year = static_cast<UINT16>(std::clamp(tm.tm_year + 1900, 1900, 9999));
  t.Month = static_cast<UINT8>(tm.tm_mon + 1);
  t.Day = static_cast<UINT8>(tm.tm_mday);
  t.Hour = static_cast<UINT8>(tm.tm_hour);
  t.Minute = static_cast<UINT8>(tm.tm_min);
  t.Second = static_cast<UINT8>(tm.tm_sec);
  t.Nanosecond = static_cast<UINT32>(ts.tv_nsec);
  t.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return t;
}

// The reverse of TimeOf. timegm reads the fields as UTC, where mktime would apply the host's time
// zone and shift the stamps. The TimeZone and Daylight fields of t play no part.
struct timespec HostTime(const EFI_TIME& t) {
  struct tm tm {};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  struct timespec ts;
  ts.tv_sec = timegm(&tm);
  ts.tv_nsec = t.Nanosecond;
  return ts;
}

EFI_TIME Now() {
  EFI_TIME t{};
  // If the clock fails, a fixed time takes its place, so callers have a valid time to work with in
  // either case.
  if (EFI_ERROR(RuntimeServices()->GetTime(&t, nullptr))) t = EFI_TIME{2027, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  return t;
}

// A change made through the volume carries the platform's time, so that runs stay repeatable.
void Touch(const std::string& path) {
  // utimensat takes the access time first and the modification time second.
  struct timespec times[2] = {HostTime(Now()), HostTime(Now())};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// ---- sizes --------------------------------------------------------------------------------------------

uint64_t Clusters(uint64_t bytes) { return (bytes + kClusterSize - 1) / kClusterSize; }

// Clusters the files and directories below dir take (dir itself not counted).
uint64_t UsedClusters(const std::string& dir, int depth) {
  // Bounds the recursion: what lies deeper than this is not counted.
  if (depth > 64) return 0;
  uint64_t used = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string path = dir + "/" + name;
    if (!Stat(path, &st)) continue;
    // A directory costs one cluster for itself plus what it holds, a file its size rounded up. An
    // empty file costs nothing, a file of one byte a whole cluster, and one of kClusterSize + 1
    // bytes two. Host files whose names the volume does not show are counted as well.
    used += S_ISDIR(st.st_mode) ? 1 + UsedClusters(path, depth + 1) : Clusters(st.st_size);
  }
  closedir(d);
  return used;
}

// Walks the whole folder at each call, so that changes made on the host are seen too. The size is
// rounded down to whole clusters. A folder that already holds more than the volume's size gives 0,
// where the plain subtraction would wrap round to a huge number.
uint64_t FreeClusters(const HostVolume& v) {
  uint64_t total = v.setup.size / kClusterSize;
  uint64_t used = UsedClusters(v.setup.folder, 0);
  return used >= total ? 0 : total - used;
}

// Reads the label file anew each time. The default label is used when the file cannot be opened or
// holds no valid label.
std::u16string Label(const HostVolume& v) {
  std::ifstream in(v.setup.labelFile, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  std::u16string label = Utf8ToUtf16(in ? text.str() : v.setup.defaultLabel);
  return info::IsValidLabel(label) ? label : Utf8ToUtf16(v.setup.defaultLabel);
}

// The modification time serves for all three times. The read-only attribute mirrors the owner's
// write bit alone, the same bit that FileOpen and SetFileInfo go by.
info::FileInfo InfoOf(const struct stat& st, const std::u16string& name) {
  info::FileInfo i;
  bool directory = S_ISDIR(st.st_mode);
  i.fileSize = directory ? 0 : static_cast<uint64_t>(st.st_size);
  i.physicalSize = directory ? kClusterSize : Clusters(i.fileSize) * kClusterSize;
  i.createTime = i.lastAccessTime = i.modificationTime = TimeOf(st.st_mtim);
  i.attribute = directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) i.attribute |= EFI_FILE_READ_ONLY;
  i.name = name;
  return i;
}

// ---- the File protocol ------------------------------------------------------------------------------------

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                           UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL* This);
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL* This);
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position);
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position);
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize,
                              VOID* Buffer);
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize, VOID* Buffer);
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL* This);

// Makes a handle and registers it under the address of its protocol member. Each OpenFile is
// allocated on its own, so that address holds when the files vector grows. The caller gets a plain
// pointer; the State owns the object.
OpenFile* NewFile(const std::shared_ptr<HostVolume>& volume, Components path, bool directory, bool writable) {
  auto f = std::make_unique<OpenFile>();
  f->protocol = EFI_FILE_PROTOCOL{EFI_FILE_PROTOCOL_REVISION,
                                  FileOpen,
                                  FileClose,
                                  FileDelete,
                                  FileRead,
                                  FileWrite,
                                  FileGetPosition,
                                  FileSetPosition,
                                  FileGetInfo,
                                  FileSetInfo,
                                  FileFlush};
  f->volume = volume;
  f->path = std::move(path);
  f->directory = directory;
  f->writable = writable;
  OpenFile* raw = f.get();
  S().fileRegistry.Add(&raw->protocol, raw);
  S().files.push_back(std::move(f));
  return raw;
}

void CloseFile(OpenFile* f) {
  // The registry goes first, while f still exists, as the key is an address inside it. After the
  // erase f must not be used.
  S().fileRegistry.Remove(&f->protocol);
  std::erase_if(S().files, [f](const std::unique_ptr<OpenFile>& x) { return x.get() == f; });
}

// The file of a This and whether its volume is still there.
EFI_STATUS Resolve(EFI_FILE_PROTOCOL* This, OpenFile** file) {
  *file = S().fileRegistry.Find(This);
  // A null file tells the two failures apart: most callers test it together with their other
  // arguments, so a bad argument is reported before EFI_NO_MEDIA.
  if (*file == nullptr) return EFI_INVALID_PARAMETER;
  return (*file)->volume->mounted ? EFI_SUCCESS : EFI_NO_MEDIA;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                           UINT64 OpenMode, UINT64 Attributes) {
  ServiceEntry entry("File.Open", kActs);
  OpenFile* f = S().fileRegistry.Find(This);
  if (f == nullptr || NewHandle == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
  if (std::find(std::begin(kFileModeValid), std::end(kFileModeValid), OpenMode) == std::end(kFileModeValid))
    return EFI_INVALID_PARAMETER;
  const bool create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  const bool write = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (create && (Attributes & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  HostVolume& v = *f->volume;
  if (!v.mounted) return EFI_NO_MEDIA;
  // Comes before the lookup, so on a read-only volume an open for writing gets this answer whether
  // or not the file exists.
  if (write && v.setup.readOnly) return EFI_WRITE_PROTECTED;

  names::ParsedPath parsed = names::Parse(FileName);
  Components wanted;
  if (!names::Resolve(f->path, parsed, &wanted)) return EFI_NOT_FOUND;
  Components actual;
  bool directory = false;
  // A name with an illegal component cannot exist on the volume, so it is not looked up and goes
  // on to the errors below.
  if (parsed.illegalComponent < 0 && Lookup(v, wanted, &actual, &directory)) {
    struct stat st;
    if (!Stat(HostPath(v, actual), &st)) return EFI_NOT_FOUND;
    // The read-only attribute stops a writing open for files only; directories are let through.
    if (write && !directory && !(st.st_mode & S_IWUSR)) return EFI_ACCESS_DENIED;
    *NewHandle = &NewFile(f->volume, std::move(actual), directory, write)->protocol;
    return EFI_SUCCESS;
  }
  if (!create) return EFI_NOT_FOUND;
  // What does not exist is made in the directory that holds it, which must exist.
  if (parsed.illegalComponent >= 0) {
    // With three components, an illegal one at index 2 is a bad name for the new file, while one
    // at index 0 or 1 means that a directory on the way does not exist.
    bool last = static_cast<size_t>(parsed.illegalComponent) + 1 == parsed.components.size();
    return last ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  // wanted has a last component here: an empty path is the root, which Lookup finds, so that case
  // has returned above.
  Components parent(wanted.begin(), wanted.end() - 1);
  Components parentActual;
  bool parentIsDirectory = false;
  if (!Lookup(v, parent, &parentActual, &parentIsDirectory) || !parentIsDirectory) return EFI_NOT_FOUND;
  const bool makeDirectory = (Attributes & EFI_FILE_DIRECTORY) != 0;
  // A new directory takes a cluster at once. A new file is empty and takes none, so it can be made
  // on a full volume.
  if (makeDirectory && FreeClusters(v) == 0) return EFI_VOLUME_FULL;
  // The parents keep the host's spelling, the new entry gets the caller's.
  parentActual.push_back(wanted.back());
  std::string path = HostPath(v, parentActual);
  if (makeDirectory) {
    if (mkdir(path.c_str(), 0755) != 0) return FromErrno(errno);
  } else {
    // O_EXCL makes the open fail if the host has something of this name that Lookup does not show,
    // such as a link. The caller then gets EFI_ACCESS_DENIED.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return FromErrno(errno);
    close(fd);
    // The handle returned below is writable all the same; its later writes get past this mode
    // through OpenForWrite.
    if (Attributes & EFI_FILE_READ_ONLY) chmod(path.c_str(), 0444);
  }
  Touch(path);
  NoteChange();
  *NewHandle = &NewFile(f->volume, std::move(parentActual), makeDirectory, true)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL* This) {
  ServiceEntry entry("File.Close", kActs);
  // Looks up the handle without asking whether the volume is mounted, so that handles can still be
  // closed after an unmount.
  OpenFile* f = S().fileRegistry.Find(This);
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  CloseFile(f);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL* This) {
  ServiceEntry entry("File.Delete", kActs);
  OpenFile* f = S().fileRegistry.Find(This);
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  bool deleted = false;
  // The root has an empty path and is not deleted. A directory that still has entries makes rmdir
  // fail.
  if (f->volume->mounted && f->writable && !f->path.empty()) {
    std::string path = HostPath(*f->volume, f->path);
    deleted = (f->directory ? rmdir(path.c_str()) : unlink(path.c_str())) == 0;
  }
  // The handle is closed whether or not the delete worked, and a failure is reported as a warning.
  // The path was built before this, as f is gone afterwards.
  CloseFile(f);
  if (deleted) NoteChange();
  return deleted ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

// The entries a directory read walks: "." and ".." first below the root, as FAT keeps them.
std::vector<Listed> Listing(const HostVolume& v, const Components& dir) {
  std::vector<Listed> out;
  if (!dir.empty()) {
    out.push_back(Listed{u".", dir});
    // For {EFI, Boot} this is {EFI}; for {EFI} it is the empty path, which is the root.
    out.push_back(Listed{u"..", Components(dir.begin(), dir.end() - 1)});
  }
  for (HostEntry& e : HostEntries(HostPath(v, dir))) {
    Components path = dir;
    // Copies the name, because the next line moves it out of e.
    path.push_back(e.name);
    out.push_back(Listed{std::move(e.name), std::move(path)});
  }
  return out;
}

EFI_STATUS ReadDirectory(OpenFile* f, UINTN* BufferSize, VOID* Buffer) {
  // The listing is kept between reads, so an entry made after the first read shows up only once
  // the handle is set back to position 0.
  if (!f->listed) {
    f->listing = Listing(*f->volume, f->path);
    f->next = 0;
    f->listed = true;
  }
  // An entry removed since the listing was taken is passed over.
  while (f->next < f->listing.size()) {
    const Listed& e = f->listing[f->next];
    struct stat st;
    if (!Stat(HostPath(*f->volume, e.path), &st)) {
      ++f->next;
      continue;
    }
    EFI_STATUS status = info::Put(InfoOf(st, e.name), Buffer, BufferSize);
    // Moves on only when the entry was handed out. After an error the next read offers the same
    // entry, so a caller can come back with a larger buffer.
    if (!EFI_ERROR(status)) ++f->next;
    return status;
  }
  *BufferSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer) {
  ServiceEntry entry("File.Read", kActs);
  OpenFile* f = nullptr;
  EFI_STATUS status = Resolve(This, &f);
  if (f == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(status)) return status;
  if (f->directory) return ReadDirectory(f, BufferSize, Buffer);
  int fd = open(HostPath(*f->volume, f->path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return EFI_DEVICE_ERROR;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return EFI_DEVICE_ERROR;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A position exactly at the end is no error: count becomes 0 and the read succeeds with a size
  // of 0, which marks the end of the file. Only a position beyond it fails.
  if (f->position > size) {
    close(fd);
    return EFI_DEVICE_ERROR;
  }
  uint64_t count = std::min<uint64_t>(*BufferSize, size - f->position);
  // A null buffer is accepted when there is nothing to copy, as at the end of the file.
  if (count > 0 && Buffer == nullptr) {
    close(fd);
    return EFI_INVALID_PARAMETER;
  }
  uint64_t done = 0;
  // pread may return less than asked, hence the loop. If it stops early, the position and
  // *BufferSize still tell how much arrived, next to the error status.
  while (done < count) {
    ssize_t n = pread(fd, static_cast<uint8_t*>(Buffer) + done, count - done, static_cast<off_t>(f->position + done));
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  close(fd);
  f->position += done;
  *BufferSize = done;
  return done == count ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer) {
  ServiceEntry entry("File.Write", kActs);
  OpenFile* f = nullptr;
  EFI_STATUS status = Resolve(This, &f);
  if (f == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(status)) return status;
  if (f->directory) return EFI_UNSUPPORTED;
  if (f->volume->setup.readOnly) return EFI_WRITE_PROTECTED;
  if (!f->writable) return EFI_ACCESS_DENIED;
  // Writing nothing succeeds before the buffer is looked at, so the buffer may be null then.
  if (*BufferSize == 0) return EFI_SUCCESS;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::string path = HostPath(*f->volume, f->path);
  int fd = OpenForWrite(path);
  if (fd < 0) return FromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return EFI_DEVICE_ERROR;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t end = f->position + *BufferSize;
  // An unsigned sum that wraps round ends up below the position it started from.
  if (end < f->position) {
    close(fd);
    return EFI_INVALID_PARAMETER;
  }
  // Only clusters beyond those the file already has count as new. If the file fills one cluster
  // and the write ends one byte into the third, 3 - 1 = 2 must be free. A gap between the old end
  // and the position is charged too. The test precedes the first pwrite, so a refused write
  // changes nothing.
  if (end > size && Clusters(end) - Clusters(size) > FreeClusters(*f->volume)) {
    close(fd);
    *BufferSize = 0;
    return EFI_VOLUME_FULL;
  }
  uint64_t done = 0;
  while (done < *BufferSize) {
    ssize_t n = pwrite(fd, static_cast<const uint8_t*>(Buffer) + done, *BufferSize - done,
                       static_cast<off_t>(f->position + done));
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  // Saved at once, since close and Touch may overwrite errno.
  int error = errno;
  close(fd);
  Touch(path);
  NoteChange();
  // Advances by what was really written, also when the write stopped short.
  f->position += done;
  if (done < *BufferSize) {
    *BufferSize = done;
    return FromErrno(error);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  ServiceEntry entry("File.GetPosition", Query(This));
  OpenFile* f = nullptr;
  EFI_STATUS status = Resolve(This, &f);
  if (f == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(status)) return status;
  if (f->directory) return EFI_UNSUPPORTED;
  *Position = f->position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  ServiceEntry entry("File.SetPosition", kActs);
  OpenFile* f = nullptr;
  EFI_STATUS status = Resolve(This, &f);
  if (EFI_ERROR(status)) return status;
  if (f->directory) {
    // A directory can only be read again from its start.
    if (Position != 0) return EFI_UNSUPPORTED;
    // Drops the claim to a listing, so the next read takes a fresh one from the host.
    f->listed = false;
    f->next = 0;
    return EFI_SUCCESS;
  }
  if (Position == kPositionEnd) {
    struct stat st;
    if (!Stat(HostPath(*f->volume, f->path), &st)) return EFI_DEVICE_ERROR;
    Position = static_cast<uint64_t>(st.st_size);
  }
  // A position past the end is accepted. A read there fails, while a write there extends the file
  // and the host fills the gap with zeros.
  f->position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize,
                              VOID* Buffer) {
  ServiceEntry entry("File.GetInfo", Query(This, InformationType));
  OpenFile* f = nullptr;
  EFI_STATUS status = Resolve(This, &f);
  if (f == nullptr || InformationType == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(status)) return status;
  const HostVolume& v = *f->volume;
  if (*InformationType == gEfiFileInfoGuid) {
    struct stat st;
    if (!Stat(HostPath(v, f->path), &st)) return EFI_DEVICE_ERROR;
    // The root has no last component, so it is reported with an empty name.
    return info::Put(InfoOf(st, f->path.empty() ? std::u16string() : f->path.back()), Buffer, BufferSize);
  }
  if (*InformationType == gEfiFileSystemInfoGuid) {
    info::FileSystemInfo fs;
    fs.readOnly = v.setup.readOnly;
    fs.volumeSize = v.setup.size;
    fs.freeSpace = FreeClusters(v) * kClusterSize;
    fs.blockSize = kClusterSize;
    fs.label = Label(v);
    return info::Put(fs, Buffer, BufferSize);
  }
  if (*InformationType == gEfiFileSystemVolumeLabelInfoIdGuid) return info::PutLabel(Label(v), Buffer, BufferSize);
  return EFI_UNSUPPORTED;
}

EFI_STATUS SetLabel(OpenFile* f, const std::u16string& label) {
  HostVolume& v = *f->volume;
  if (v.setup.readOnly) return EFI_WRITE_PROTECTED;
  if (!f->writable) return EFI_ACCESS_DENIED;
  if (!info::IsValidLabel(label)) return EFI_INVALID_PARAMETER;
  size_t slash = v.setup.labelFile.find_last_of('/');
  // Splits the path at its last slash: "vol/label.txt" gives "vol" and "label.txt", and a bare
  // "label.txt" lies in the current directory.
  std::string dir = slash == std::string::npos ? "." : v.setup.labelFile.substr(0, slash);
  std::string name = slash == std::string::npos ? v.setup.labelFile : v.setup.labelFile.substr(slash + 1);
  if (!variables::WriteFileAtomically(dir, name, Utf16ToUtf8(label.c_str()))) return EFI_DEVICE_ERROR;
  NoteChange();
  return EFI_SUCCESS;
}

// A new name for the file: from the root when it starts with '\', else in the directory that holds
// the file (a name with '\' in it moves the file there).
EFI_STATUS Rename(OpenFile* f, const std::u16string& name) {
  HostVolume& v = *f->volume;
  names::ParsedPath parsed = names::Parse(name);
  if (parsed.illegalComponent >= 0 || parsed.components.empty()) return EFI_INVALID_PARAMETER;
  // Needs a path that is not empty. SetFileInfo sees to that: it refuses a new name for the root
  // and calls this only for a writable handle.
  Components base(f->path.begin(), f->path.end() - 1);
  Components wanted;
  if (!names::Resolve(base, parsed, &wanted) || wanted.empty()) return EFI_ACCESS_DENIED;
  // The size test also keeps std::equal from reading past the end of wanted. For {EFI, Boot}, a
  // new path {EFI, BOOT} matches and goes on to the host rename without the existence check, which
  // would find the file itself. {EFI, Boot, x} lies inside the directory and is refused.
  if (wanted.size() >= f->path.size() &&
      std::equal(f->path.begin(), f->path.end(), wanted.begin(),
                 [](const std::u16string& a, const std::u16string& b) { return names::SameName(a, b); })) {
    // The file itself under another spelling, or a place inside itself.
    if (wanted.size() > f->path.size()) return EFI_ACCESS_DENIED;
    if (wanted.back() == f->path.back()) return EFI_SUCCESS;
  } else {
    Components existing;
    bool directory = false;
    // The host's rename would replace an existing file without a word, so a taken name has to be
    // caught here.
    if (Lookup(v, wanted, &existing, &directory)) return EFI_ACCESS_DENIED;
  }
  Components parent(wanted.begin(), wanted.end() - 1);
  Components parentActual;
  bool parentIsDirectory = false;
  if (!Lookup(v, parent, &parentActual, &parentIsDirectory) || !parentIsDirectory) return EFI_NOT_FOUND;
  parentActual.push_back(wanted.back());
  if (rename(HostPath(v, f->path).c_str(), HostPath(v, parentActual).c_str()) != 0) return FromErrno(errno);
  // Lets this handle go on working under the new name, with the parents spelled as on the host.
  f->path = std::move(parentActual);
  return EFI_SUCCESS;
}

EFI_STATUS SetFileInfo(OpenFile* f, const info::FileInfo& want) {
  HostVolume& v = *f->volume;
  std::string path = HostPath(v, f->path);
  struct stat st;
  if (!Stat(path, &st)) return EFI_DEVICE_ERROR;
  const info::FileInfo now = InfoOf(st, f->path.empty() ? std::u16string() : f->path.back());
  // An exact comparison, so a change of case alone counts as a new name.
  const bool rename = !f->path.empty() && want.name != now.name;
  const bool resize = !f->directory && want.fileSize != now.fileSize;
  // A time is a change when it is given (not zero) and differs from the file's.
  auto changes = [](const EFI_TIME& wanted, const EFI_TIME& current) {
    return !info::IsZeroTime(wanted) && std::memcmp(&wanted, &current, sizeof wanted) != 0;
  };
  const bool retime =
      changes(want.modificationTime, now.modificationTime) || changes(want.lastAccessTime, now.lastAccessTime);
  const bool readOnly = (want.attribute & EFI_FILE_READ_ONLY) != 0;
  // These checks come before the first change to the host, so a request they refuse leaves the
  // file as it was.
  if ((want.attribute & EFI_FILE_DIRECTORY) != (now.attribute & EFI_FILE_DIRECTORY)) return EFI_ACCESS_DENIED;
  if (f->directory && want.fileSize != now.fileSize) return EFI_ACCESS_DENIED;
  if (f->path.empty() && want.name != now.name) return EFI_ACCESS_DENIED;  // the root keeps its name
  if (v.setup.readOnly) return EFI_WRITE_PROTECTED;
  // A handle opened for reading may change the attributes only.
  if (!f->writable && (rename || resize || retime)) return EFI_ACCESS_DENIED;
  if (resize && want.fileSize > now.fileSize && Clusters(want.fileSize) - Clusters(now.fileSize) > FreeClusters(v))
    return EFI_VOLUME_FULL;

  if (!f->directory && readOnly != ((now.attribute & EFI_FILE_READ_ONLY) != 0)) {
    // Setting read-only clears all three write bits, clearing it gives back the owner's alone:
    // 0664 becomes 0444 and then 0644.
    mode_t mode = readOnly ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
    if (chmod(path.c_str(), mode & 07777) != 0) return FromErrno(errno);
  }
  if (resize) {
    // The mode may have been made read-only just above; OpenForWrite opens the file even so.
    int fd = OpenForWrite(path);
    if (fd < 0) return FromErrno(errno);
    int result = ftruncate(fd, static_cast<off_t>(want.fileSize));
    int error = errno;
    close(fd);
    if (result != 0) return FromErrno(error);
  }
  if (resize || retime) {
    // Starts from the platform's time, as ftruncate leaves the host's own clock in the file. Times
    // the caller gave replace it; a zero time leaves it in place.
    struct timespec times[2] = {HostTime(Now()), HostTime(Now())};
    if (!info::IsZeroTime(want.lastAccessTime)) times[0] = HostTime(want.lastAccessTime);
    if (!info::IsZeroTime(want.modificationTime)) times[1] = HostTime(want.modificationTime);
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  NoteChange();
  // The rename comes last because the steps above use path, which is built from the old name.
  return rename ? Rename(f, want.name) : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize,
                              VOID* Buffer) {
  ServiceEntry entry("File.SetInfo", kActs);
  OpenFile* f = nullptr;
  EFI_STATUS status = Resolve(This, &f);
  if (f == nullptr || InformationType == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(status)) return status;
  std::u16string label;
  if (*InformationType == gEfiFileInfoGuid) {
    info::FileInfo want;
    status = info::ParseFileInfo(Buffer, BufferSize, &want);
    // SetFileInfo compares the parsed values with the file's present ones, so fields handed back
    // as FileGetInfo gave them count as no change.
    return EFI_ERROR(status) ? status : SetFileInfo(f, want);
  }
  if (*InformationType == gEfiFileSystemInfoGuid) {
    status = info::ParseFileSystemInfo(Buffer, BufferSize, &label);
    return EFI_ERROR(status) ? status : SetLabel(f, label);
  }
  if (*InformationType == gEfiFileSystemVolumeLabelInfoIdGuid) {
    status = info::ParseLabel(Buffer, BufferSize, &label);
    return EFI_ERROR(status) ? status : SetLabel(f, label);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL* This) {
  ServiceEntry entry("File.Flush", kActs);
  OpenFile* f = nullptr;
  EFI_STATUS status = Resolve(This, &f);
  if (EFI_ERROR(status)) return status;
  if (f->directory) return EFI_SUCCESS;
  // FileWrite hands its data to the host before it returns, so there is nothing held back here and
  // only the handle is checked.
  return f->writable ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  ServiceEntry entry("SimpleFileSystem.OpenVolume", kActs);
  HostVolume* v = S().volumeRegistry.Find(This);
  if (v == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  if (!v->mounted) return EFI_NO_MEDIA;
  struct stat st;
  // Checked at each call, as the folder may have been removed or replaced on the host since the
  // mount.
  if (!Stat(v->setup.folder, &st) || !S_ISDIR(st.st_mode)) return EFI_VOLUME_CORRUPTED;
  // The registry gives a plain pointer, but a handle needs shared ownership, so the owning pointer
  // is searched for.
  for (const auto& shared : S().volumes)
    if (shared.get() == v) {
      *Root = &NewFile(shared, {}, true, !v->setup.readOnly)->protocol;
      return EFI_SUCCESS;
    }
  return EFI_INVALID_PARAMETER;
}

}  // namespace

// The State keeps its own reference, so the volume lives until ResetHostVolumes even if the caller
// drops the returned pointer.
std::shared_ptr<HostVolume> MountHostVolume(const VolumeSetup& setup) {
  auto v = std::make_shared<HostVolume>();
  v->setup = setup;
  v->protocol = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL{EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  S().volumeRegistry.Add(&v->protocol, v.get());
  S().volumes.push_back(v);
  return v;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystemProtocol(HostVolume& volume) { return &volume.protocol; }

// Open handles are kept: their reads and writes now return EFI_NO_MEDIA, and closing them still
// works.
void UnmountHostVolume(HostVolume& volume) { volume.mounted = false; }

// Frees the handles and empties both registries, so protocol pointers handed out earlier are no
// longer found. A volume lives on only if a caller still holds a shared pointer to it.
void ResetHostVolumes() {
  S().files.clear();
  S().fileRegistry.Clear();
  S().volumes.clear();
  S().volumeRegistry.Clear();
}

}  // namespace hosted::storage
