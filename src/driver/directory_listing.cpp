// Directory listings for the -r walk, read ahead of the walk by threads of the walker process.
//
// Why: reading directories is most of a walk's time, and nearly all of it is spent in the kernel
// (open, getdents64, close), so a walk that reads one directory after the other is bounded by that
// however fast the rest is. The walk itself stays depth first and single (its order, its batches
// and its messages are those of the serial search); only the reading moves ahead. Each directory
// read is sorted here, and its subdirectories are asked for at the front of the queue, the first
// one first, so the threads run ahead in the very order the walk enters them.
//
// Invariants: the walk never waits for a listing no thread has begun: it takes such a request
// back and reads the directory itself, so a slow or stuck read holds up only the one thread (and
// the walk only when it needs that directory, as a serial walk would). At most MAX_AHEAD listings
// are asked for or held at once (a directory of a million subdirectories does not list them all
// ahead). A listing is read as opendir/readdir would read it: the directory opened (no waiting
// for a FIFO that replaced it), its entries in full; a read error ends the listing with what was
// read so far and is reported with it.
//
// Without start_listing_threads (the serial walk) list_directory just reads the directory.
//
// Tested by tests/cli/parallel_random.py and parallel_faults.py (walks with workers against -j1:
// nested, unreadable, vanishing and linked directories) and the -r cases of tests/cli/*.cases.
#include "driver/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "driver/long_path.h"

namespace {

constexpr size_t MAX_AHEAD = 1024;
constexpr size_t READ_SIZE = 32768;

int read_directory(const char *path, DirectoryEntries &entries) {
    entries.clear();
    const int fd = open_path(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    std::unique_ptr<char[]> buffer(new char[READ_SIZE]);
    int error = 0;
    for (;;) {
        const ssize_t n = getdents64(fd, buffer.get(), READ_SIZE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            dirent64 entry_head;
            // The record's fixed fields are copied out: records are packed, not aligned.
            std::memcpy(&entry_head, buffer.get() + at, offsetof(dirent64, d_name));
            const char *name = buffer.get() + at + offsetof(dirent64, d_name);
            const size_t room = entry_head.d_reclen - offsetof(dirent64, d_name);
            if (entry_head.d_reclen == 0 || at + entry_head.d_reclen > n) break;
            at += entry_head.d_reclen;
            const size_t length = strnlen(name, room);
            if (length == 0 || (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
                continue;
            entries.emplace_back(std::string(name, length), entry_head.d_type);
        }
    }
    close(fd);
    std::sort(entries.begin(), entries.end());
    return error;
}

struct Request {
    enum State { WAITING, READING, DONE, TAKEN_BACK };
    std::atomic<int> state{WAITING};
    std::string path;
    int error = 0;
    DirectoryEntries entries;
};

std::mutex lock;
std::condition_variable work_to_do;
std::condition_variable listing_done;
std::deque<Request *> queue;  // the front is needed first
// Keyed by a view of the request's own path (a request never moves or changes its path).
std::unordered_map<std::string_view, std::unique_ptr<Request>> requests;
bool threads_started = false;
size_t longest_path = 0;  // a subdirectory is read ahead only when the walk will enter it

// The requests for the subdirectories of a listing that the walk will enter, in walk order; made
// without the lock, which is held only to put them in.
std::vector<std::unique_ptr<Request>> subdirectory_requests(const std::string &path, const DirectoryEntries &entries) {
    std::string base = path;
    // "dir/" names its entries "dir/x", not "dir//x", as the walk does.
    if (base.empty() || base.back() != '/') base += '/';
    std::vector<std::unique_ptr<Request>> made;
    for (const auto &entry : entries) {
        if (entry.second != DT_DIR || base.size() + entry.first.size() >= longest_path) continue;
        made.emplace_back(new Request);
        made.back()->path = base + entry.first;
    }
    return made;
}

// Puts them at the front of the queue, the first one first, while fewer than MAX_AHEAD are held
// (those needed first go in); the ones asked for already are dropped. The lock is held. How
// many went in.
size_t ask(std::vector<std::unique_ptr<Request>> &made) {
    size_t take = made.size(), asked = 0;
    if (requests.size() + take > MAX_AHEAD) take = requests.size() < MAX_AHEAD ? MAX_AHEAD - requests.size() : 0;
    for (size_t k = take; k-- > 0;) {
        Request *r = made[k].get();
        if (requests.emplace(std::string_view(r->path), std::move(made[k])).second) {
            queue.push_front(r);
            asked++;
        }
    }
    return asked;
}

// Wakes as many threads as there is new work for.
void wake_threads(size_t asked) {
    if (asked == 1) work_to_do.notify_one();
    if (asked > 1) work_to_do.notify_all();
}

void listing_thread() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        work_to_do.wait(held, [] { return !queue.empty(); });
        Request *r = queue.front();
        queue.pop_front();
        if (r->state.load() == Request::TAKEN_BACK) {
            requests.erase(std::string_view(r->path));
            continue;
        }
        r->state.store(Request::READING);
        held.unlock();
        DirectoryEntries entries;
        const int error = read_directory(r->path.c_str(), entries);
        std::vector<std::unique_ptr<Request>> made = subdirectory_requests(r->path, entries);
        held.lock();
        const size_t asked = ask(made);
        r->entries.swap(entries);
        r->error = error;
        r->state.store(Request::DONE);
        listing_done.notify_all();
        wake_threads(asked);
    }
}

}  // namespace

void start_listing_threads(int threads, size_t path_room) {
    longest_path = path_room;
    for (int k = 0; k < threads; k++) {
        // A thread that cannot start leaves its share to the walk.
        try {
            std::thread(listing_thread).detach();
            threads_started = true;
        } catch (const std::exception &) {
            break;
        }
    }
}

void list_ahead(const char *path, const DirectoryEntries &entries) {
    if (!threads_started) return;
    std::vector<std::unique_ptr<Request>> made = subdirectory_requests(path, entries);
    if (made.empty()) return;
    size_t asked;
    {
        std::lock_guard<std::mutex> held(lock);
        asked = ask(made);
    }
    wake_threads(asked);
}

int list_directory(const char *path, DirectoryEntries &entries) {
    if (threads_started) {
        std::unique_lock<std::mutex> held(lock);
        auto found = requests.find(std::string_view(path));
        if (found != requests.end()) {
            Request *r = found->second.get();
            const int state = r->state.load();
            if (state == Request::WAITING) {
                // No thread has begun it: read here, and the thread that meets it drops it.
                r->state.store(Request::TAKEN_BACK);
            } else if (state != Request::TAKEN_BACK) {  // a directory walked twice: read again
                listing_done.wait(held, [r] { return r->state.load() == Request::DONE; });
                entries.swap(r->entries);
                const int error = r->error;
                // Found again by the walk's own copy of the name: the table may have grown while
                // the lock was let go for the wait.
                requests.erase(std::string_view(path));
                return error;
            }
        }
    }
    return read_directory(path, entries);
}
