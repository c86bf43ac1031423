// The mapped input: a large regular file searched in place instead of read into a buffer.
//
// Why it is fast: for a rare pattern an engine spends less time searching a block than the
// kernel spends copying it into the engine's buffer. Mapped, the page cache's own pages are the
// text and the copy is gone. The file is mapped at an address aligned to 2 MiB, so that the large
// pages the page cache holds a file in (after a sequential read) are mapped whole, one fault for
// each instead of one for every sixteen small pages; behind the search the pages are let go
// (MADV_DONTNEED), so the memory held stays about one large page whatever the file's size.
// (Measured: 200 MB of cached prose take 5.5 ms of faults this way, 20 ms unaligned, 18-22 ms of
// reads. Making each window's pages ready with one MADV_POPULATE_READ, or letting go in whole
// large pages, was slower inside the search.) A file the page cache holds in small pages costs
// about what reading it costs.
//
// Layout: one anonymous reservation with the file mapped privately over it (MAP_FIXED) at the
// aligned address, FRONT bytes of it in front of the file and ROOM bytes (and the rest of the last
// page) behind its end. So the bytes around the file are the process's own writable zeros that
// never fault (the engines put the record boundary and their sentinels there), and a sentinel
// written into the text lands in a private copy of the page, never in the file.
//
// A file that shrinks while mapped would raise SIGBUS on its lost pages. Its size is looked at
// before each window: a shorter file is searched to its new end, as a read loop would find it,
// unless it lost bytes already handed to the engine, which then ends the input with its last
// complete record. Should it shrink while a window is being searched, a SIGBUS handler, installed
// while a file is mapped, maps zeros over the lost pages (for an address inside the mapping; any
// other SIGBUS takes the action that was there before), and the next window ends the input.
// Either way a message names the file. A file that grows is mapped again at its new size when the
// search reaches the old end, so it is searched as far as a read loop would read it.
//
// Invariants: one mapping at a time (the engines search one input at a time, and the memory mode
// they are handed by the UTF-8 runner maps nothing); text() is stable between two take() calls.
//
// Tested by tests/unit/mapped_input_test.cpp (every mapped engine against the read path on random
// texts and options, with small windows; a file that shrinks and one that grows while searched).
#include "engines/mapped_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/state.h"

int mapped_input_fd = -1;
// A build for checking the mapped path over whole runs of the program (scripts/compare-builds)
// sets smaller ones with -DQUARN_MAPPED_THRESHOLD=1 -DQUARN_MAPPED_WINDOW=4096.
#ifndef QUARN_MAPPED_THRESHOLD
#define QUARN_MAPPED_THRESHOLD (16LL << 20)
#endif
#ifndef QUARN_MAPPED_WINDOW
#define QUARN_MAPPED_WINDOW (1LL << 20)
#endif
long long mapped_threshold = QUARN_MAPPED_THRESHOLD;
long long mapped_window = QUARN_MAPPED_WINDOW;
void (*mapped_test_hook)(long long) = nullptr;

namespace {

constexpr uintptr_t ALIGN = 2 << 20;
const char MSG_SHRANK[] = "%s: %s: file shrank while it was searched\n";

long page_size() {
    static const long size = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    return size;
}

long long page_ceil(long long n) { return (n + page_size() - 1) / page_size() * page_size(); }

// The mapping the SIGBUS handler guards (the reservation, the file's first byte and descriptor),
// and what it found.
volatile uintptr_t guard_low = 0, guard_high = 0, guard_text = 0;
volatile int guard_fd = -1;
volatile sig_atomic_t lost_pages = 0;
volatile uintptr_t zeros_from = 0;   // where the handler's zeros begin
struct sigaction previous_action;
bool handler_installed = false;

void on_sigbus(int signal_number, siginfo_t *info, void *) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (address >= guard_low && address < guard_high) {
        // The file lost the page: zeros from its new end (or from this page, should the file not
        // be shorter than it) to the mapping's end, and the access is made again on them. Starting
        // at the new end spares one signal for each lost page an engine reads backwards.
        const auto page_bytes = static_cast<uintptr_t>(page_size());
        uintptr_t page = address / page_bytes * page_bytes;
        struct stat st;
        if (fstat(guard_fd, &st) == 0 && st.st_size >= 0) {
            const uintptr_t pages = (static_cast<uintptr_t>(st.st_size) + page_bytes - 1) / page_bytes;
            const uintptr_t end = guard_text + pages * page_bytes;
            if (end < page) page = end;
        }
        void *zeros = mmap(reinterpret_cast<void *>(page), guard_high - page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            if (!lost_pages || page < zeros_from) zeros_from = page;
            lost_pages = 1;
            return;
        }
    }
    // Not the mapping's: the action that was there before takes the signal, which the same
    // access raises again.
    sigaction(signal_number, &previous_action, nullptr);
}

void guard(unsigned char *low, unsigned long length, unsigned char *text, int fd) {
    guard_low = reinterpret_cast<uintptr_t>(low);
    guard_high = reinterpret_cast<uintptr_t>(low) + length;
    guard_text = reinterpret_cast<uintptr_t>(text);
    guard_fd = fd;
    lost_pages = 0;
    if (handler_installed) return;
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    handler_installed = sigaction(SIGBUS, &action, &previous_action) == 0;
}

void unguard() {
    guard_low = guard_high = guard_text = 0;
    guard_fd = -1;
    if (handler_installed) sigaction(SIGBUS, &previous_action, nullptr);
    handler_installed = false;
}

bool shrink_seen = false;

}  // namespace

MappedInput::MappedInput(int fd) : fd_(fd) {
    if (fd < 0 || fd != mapped_input_fd) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < mapped_threshold || st.st_size <= 0) return;
    // A descriptor already read from (none the driver opens) is left to the read path.
    if (lseek(fd, 0, SEEK_CUR) != 0) return;
    shrink_seen = false;
    if (!map(st.st_size)) return;
}

MappedInput::~MappedInput() {
    if (!ok()) return;
    unmap();
    unguard();
    // Also a shrink the handler met in the last window, which no take() has looked at.
    if (shrank()) std::fprintf(stderr, MSG_SHRANK, Progname, CurrentFileName);
    shrink_seen = false;
    lost_pages = 0;
}

bool MappedInput::shrank() const { return shrink_seen || lost_pages; }

bool MappedInput::lost() const { return lost_; }

bool MappedInput::map(long long size) {
    const unsigned long file_pages = static_cast<unsigned long>(page_ceil(size));
    const unsigned long length = ALIGN + FRONT + file_pages + ROOM;
    void *room = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    auto *base = static_cast<unsigned char *>(room);
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + FRONT + ALIGN - 1) / ALIGN * ALIGN;
    auto *at = base + (aligned - reinterpret_cast<uintptr_t>(base));
    void *file =
        mmap(at, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE, fd_, 0);
    if (file == MAP_FAILED) {
        munmap(room, length);
        return false;
    }
    if (base_ != nullptr) {
        // Mapped again after the file grew: the engine's bytes in front of the text come along.
        std::memcpy(at - FRONT, text_ - FRONT, FRONT);
        unmap();
    }
    base_ = base;
    length_ = length;
    text_ = at;
    size_ = size;
    guard(base_, length_, text_, fd_);
    return true;
}

void MappedInput::unmap() {
    if (base_ != nullptr) munmap(base_, length_);
    base_ = text_ = nullptr;
    length_ = 0;
}

// Whether the search may go on. A file grown since it was mapped is mapped again when may_grow;
// a shrunk one loses its missing pages (zeros instead) and its size, and the search goes on to
// its new end unless the file lost bytes already taken.
bool MappedInput::check_size(bool may_grow) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return true;
    if (st.st_size > size_ && !lost_pages) {
        if (!may_grow) return true;
        map(st.st_size);   // if that fails, the search ends at the old size
        return true;
    }
    if (st.st_size == size_ && !lost_pages) return true;
    long long now = st.st_size < size_ ? st.st_size : size_;
    // The bytes from the handler's zeros on are gone, whatever the file holds there now.
    if (lost_pages)
        now = std::min<long long>(now, static_cast<long long>(zeros_from - reinterpret_cast<uintptr_t>(text_)));
    if (now < 0) now = 0;
    const long long keep = page_ceil(now);
    const long long mapped_end = page_ceil(size_);
    if (keep < mapped_end)
        mmap(text_ + keep, static_cast<size_t>(mapped_end - keep), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    // A page the handler replaced lay past the new end; whether the engine had bytes of it is
    // told by the bytes handed out (a sentinel put behind the last window may have touched it).
    size_ = now;
    shrink_seen = true;
    if (now < taken_) lost_ = true;
    lost_pages = 0;
    return !lost_;
}

long MappedInput::take(long long keep, long long from, long want) {
    if (!ok() || want <= 0 || lost_) return 0;
    // The file's size is looked at before each window, so that a shrunk file ends at its new end
    // before its lost pages are touched (the handler covers a shrink during the window).
    if (!check_size(from + want > size_)) return 0;
    if (from >= size_) return 0;
    const long long to = from + want < size_ ? from + want : size_;
    if (to > taken_) taken_ = to;
    // Let go of the pages before keep, one page short of it for the context in front of a record.
    const long long release_to = (keep - page_size()) / page_size() * page_size();
    if (release_to > released_) {
        madvise(text_ + released_, static_cast<size_t>(release_to - released_), MADV_DONTNEED);
        released_ = release_to;
    }
    if (mapped_test_hook) mapped_test_hook(from);
    return static_cast<long>(to - from);
}
