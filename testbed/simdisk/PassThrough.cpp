// Pass-through of every operation to the backing folder. Paths arrive
// relative to the mount's root ("/a/b") and are appended to the backing
// folder. An open file is its backing descriptor plus the identity the
// device tracks its position by, and the path it was opened by, which the
// fault plan matches (reads and writes get no path of their own).
#include "PassThrough.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace simdisk {

namespace {

FileSystem& file_system() {
    return *static_cast<FileSystem*>(fuse_get_context()->private_data);
}

std::string backing_path(const char* path) {
    return file_system().backing + path;
}

int result(int value) {
    return value < 0 ? -errno : value;
}

struct OpenFile {
    int fd = -1;
    FileKey key;
    std::string path;
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
};

OpenFile* open_file(fuse_file_info* fi) {
    return reinterpret_cast<OpenFile*>(fi->fh);
}

int keep_open(int fd, const char* path, fuse_file_info* fi) {
    struct stat st {};
    if (fstat(fd, &st) < 0) {
        int error = -errno;
        close(fd);
        return error;
    }
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->path = path;
    file->key = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    fi->fh = reinterpret_cast<std::uint64_t>(file.release());
    return 0;
}

struct OpenFolder {
    DIR* dir = nullptr;
    std::string path;
    std::uint64_t listed = 0;  // names handed out since the listing began
    bool failing = false;      // a fault ended the listing
    ~OpenFolder() {
        if (dir) closedir(dir);
    }
};

void* op_init(fuse_conn_info* conn, fuse_config* cfg) {
    // A 1 MiB read reaches us as one request: the kernel may send up to
    // max_write bytes a request (libfuse derives max_pages from it), and
    // read ahead as far.
    conn->max_read = 1u << 20;
    conn->max_write = 1u << 20;
    conn->max_readahead = 1u << 20;
    FileSystem& fs = file_system();
    const unsigned in_flight = static_cast<unsigned>(fs.device->model().in_flight);
    if (conn->max_background < in_flight) conn->max_background = in_flight;
    if (conn->congestion_threshold < in_flight) conn->congestion_threshold = in_flight;
    // The page cache outlives an open, as on a local disk; eviction is by
    // posix_fadvise(DONTNEED) on the mount's files.
    cfg->kernel_cache = 1;
    cfg->use_ino = 1;
    // An unlinked file that is still open goes at once, not to a hidden
    // name in the backing folder.
    cfg->hard_remove = 1;
    cfg->nullpath_ok = 1;
    // Names and attributes change only through this mount while it serves
    // (the backing folder is the disk's own), so the kernel may keep them a
    // while instead of asking again on every open: FUSE's round trips are
    // the simulation's cost, not the device's. A name that does not exist
    // is asked again each time, so a file made in the backing folder shows.
    cfg->entry_timeout = 30.0;
    cfg->attr_timeout = 30.0;
    cfg->negative_timeout = 0.0;
    return &fs;
}

int op_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (fi) return result(fstat(open_file(fi)->fd, st));
    return result(lstat(backing_path(path).c_str(), st));
}

int op_access(const char* path, int mask) {
    return result(access(backing_path(path).c_str(), mask));
}

int op_readlink(const char* path, char* buffer, size_t size) {
    if (size == 0) return -EINVAL;
    ssize_t length = readlink(backing_path(path).c_str(), buffer, size - 1);
    if (length < 0) return -errno;
    buffer[length] = '\0';
    return 0;
}

int op_mknod(const char* path, mode_t mode, dev_t rdev) {
    return result(mknod(backing_path(path).c_str(), mode, rdev));
}
int op_mkdir(const char* path, mode_t mode) {
    if (long long room = file_system().control->faults().before_write(path, 0); room < 0)
        return static_cast<int>(room);
    return result(mkdir(backing_path(path).c_str(), mode));
}
int op_unlink(const char* path) {
    return result(unlink(backing_path(path).c_str()));
}
int op_rmdir(const char* path) {
    return result(rmdir(backing_path(path).c_str()));
}
int op_symlink(const char* target, const char* path) {
    return result(symlink(target, backing_path(path).c_str()));
}
int op_link(const char* from, const char* to) {
    return result(link(backing_path(from).c_str(), backing_path(to).c_str()));
}

int op_rename(const char* from, const char* to, unsigned int flags) {
    return result(static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, backing_path(from).c_str(), AT_FDCWD,
                                           backing_path(to).c_str(), flags)));
}

int op_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi) return result(fchmod(open_file(fi)->fd, mode));
    return result(chmod(backing_path(path).c_str(), mode));
}

int op_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (fi) return result(fchown(open_file(fi)->fd, uid, gid));
    return result(lchown(backing_path(path).c_str(), uid, gid));
}

int op_truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi) return result(ftruncate(open_file(fi)->fd, size));
    return result(truncate(backing_path(path).c_str(), size));
}

int op_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
    if (fi) return result(futimens(open_file(fi)->fd, times));
    return result(utimensat(AT_FDCWD, backing_path(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int op_open(const char* path, fuse_file_info* fi) {
    int fd = open(backing_path(path).c_str(), fi->flags);
    if (fd < 0) return -errno;
    const int kept = keep_open(fd, path, fi);
    if (kept == 0) file_system().control->faults().after_open(path);
    return kept;
}

int op_create(const char* path, mode_t mode, fuse_file_info* fi) {
    if (long long room = file_system().control->faults().before_write(path, 0); room < 0)
        return static_cast<int>(room);
    int fd = open(backing_path(path).c_str(), fi->flags, mode);
    if (fd < 0) return -errno;
    return keep_open(fd, path, fi);
}

int op_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    FileSystem& fs = file_system();
    OpenFile* file = open_file(fi);
    FaultPlan& faults = fs.control->faults();
    if (int fault = faults.before_read(file->path, static_cast<std::uint64_t>(offset), size); fault != 0)
        return fault;
    // The request takes its place on the device's time line as it arrives,
    // before its data is fetched: the kernel sends a file's read-ahead
    // requests in order, and the backing folder's own speed neither adds to
    // the model's time nor reorders them. The device moves only the bytes
    // the file has (the kernel asks for whole pages at its end).
    struct stat st {};
    if (fstat(file->fd, &st) < 0) return -errno;
    const std::uint64_t available = offset < st.st_size ? static_cast<std::uint64_t>(st.st_size - offset) : 0;
    const std::uint64_t bytes = std::min<std::uint64_t>(size, available);
    std::int64_t end = bytes > 0 ? fs.device->schedule(file->key, static_cast<std::uint64_t>(st.st_size),
                                                       static_cast<std::uint64_t>(offset), bytes)
                                 : 0;
    ssize_t got = pread(file->fd, buffer, size, offset);
    int error = got < 0 ? -errno : 0;
    if (bytes > 0) {
        sleep_until_ns(end);
        fs.device->finished();
    }
    if (error != 0) return error;
    faults.after_read(file->path);
    return static_cast<int>(got);
}

int op_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    const long long room = file_system().control->faults().before_write(open_file(fi)->path, size);
    if (room < 0) return static_cast<int>(room);
    return result(static_cast<int>(pwrite(open_file(fi)->fd, buffer, static_cast<size_t>(room), offset)));
}

int op_statfs(const char* path, struct statvfs* st) {
    return result(statvfs(backing_path(path).c_str(), st));
}

// No flush: the kernel then stops sending one on every close (a round trip
// each); writes reach the backing file at once, so a close has nothing to
// report that the write did not.
int op_release(const char*, fuse_file_info* fi) {
    delete open_file(fi);
    return 0;
}

int op_fsync(const char*, int data_only, fuse_file_info* fi) {
    int fd = open_file(fi)->fd;
    return result(data_only ? fdatasync(fd) : fsync(fd));
}

int op_fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    if (long long room = file_system().control->faults().before_write(open_file(fi)->path, 0); room < 0)
        return static_cast<int>(room);
    return result(fallocate(open_file(fi)->fd, mode, offset, length));
}

int op_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    return result(lsetxattr(backing_path(path).c_str(), name, value, size, flags));
}
int op_getxattr(const char* path, const char* name, char* value, size_t size) {
    return result(static_cast<int>(lgetxattr(backing_path(path).c_str(), name, value, size)));
}
int op_listxattr(const char* path, char* list, size_t size) {
    return result(static_cast<int>(llistxattr(backing_path(path).c_str(), list, size)));
}
int op_removexattr(const char* path, const char* name) {
    return result(lremovexattr(backing_path(path).c_str(), name));
}

int op_opendir(const char* path, fuse_file_info* fi) {
    auto folder = std::make_unique<OpenFolder>();
    folder->dir = opendir(backing_path(path).c_str());
    if (!folder->dir) return -errno;
    folder->path = path;
    fi->fh = reinterpret_cast<std::uint64_t>(folder.release());
    return 0;
}

int op_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
               fuse_readdir_flags) {
    OpenFolder* folder = reinterpret_cast<OpenFolder*>(fi->fh);
    FaultPlan& faults = file_system().control->faults();
    if (offset == 0) folder->listed = 0;
    // A listing that a fault ends fails at its next request, so that the
    // names already in this reply reach the caller.
    if (folder->failing) return -EIO;
    // Offsets are telldir positions, so that a listing too long for one
    // reply resumes where it stopped.
    if (offset != telldir(folder->dir)) seekdir(folder->dir, offset);
    bool filled = false;
    while (true) {
        const long before = telldir(folder->dir);
        errno = 0;
        dirent* entry = readdir(folder->dir);
        if (!entry) return -errno;
        const std::string name = entry->d_name;
        const bool real = name != "." && name != "..";
        if (real && faults.listing_fails(folder->path, folder->listed)) {
            if (!filled) return -EIO;
            folder->failing = true;
            seekdir(folder->dir, before);
            return 0;
        }
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, telldir(folder->dir), static_cast<fuse_fill_dir_flags>(0)))
            return 0;
        filled = true;
        if (real) {
            ++folder->listed;
            faults.after_listing(folder->path == "/" ? "/" + name : folder->path + "/" + name);
        }
    }
}

int op_releasedir(const char*, fuse_file_info* fi) {
    delete reinterpret_cast<OpenFolder*>(fi->fh);
    return 0;
}

int op_fsyncdir(const char*, int, fuse_file_info* fi) {
    return result(fsync(dirfd(reinterpret_cast<OpenFolder*>(fi->fh)->dir)));
}

int op_flock(const char*, fuse_file_info* fi, int operation) {
    return result(flock(open_file(fi)->fd, operation));
}

off_t op_lseek(const char*, off_t offset, int whence, fuse_file_info* fi) {
    off_t position = lseek(open_file(fi)->fd, offset, whence);
    return position < 0 ? -errno : position;
}

fuse_operations make_operations() {
    fuse_operations ops{};
    ops.init = op_init;
    ops.getattr = op_getattr;
    ops.access = op_access;
    ops.readlink = op_readlink;
    ops.mknod = op_mknod;
    ops.mkdir = op_mkdir;
    ops.unlink = op_unlink;
    ops.rmdir = op_rmdir;
    ops.symlink = op_symlink;
    ops.link = op_link;
    ops.rename = op_rename;
    ops.chmod = op_chmod;
    ops.chown = op_chown;
    ops.truncate = op_truncate;
    ops.utimens = op_utimens;
    ops.open = op_open;
    ops.create = op_create;
    ops.read = op_read;
    ops.write = op_write;
    ops.statfs = op_statfs;
    ops.release = op_release;
    ops.fsync = op_fsync;
    ops.fallocate = op_fallocate;
    ops.setxattr = op_setxattr;
    ops.getxattr = op_getxattr;
    ops.listxattr = op_listxattr;
    ops.removexattr = op_removexattr;
    ops.opendir = op_opendir;
    ops.readdir = op_readdir;
    ops.releasedir = op_releasedir;
    ops.fsyncdir = op_fsyncdir;
    ops.flock = op_flock;
    ops.lseek = op_lseek;
    return ops;
}

}  // namespace

const fuse_operations& pass_through_operations() {
    static const fuse_operations ops = make_operations();
    return ops;
}

}  // namespace simdisk
