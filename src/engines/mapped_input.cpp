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
// while a file is mapped, maps a page of zeros over each lost page the engine touches (for an
// address inside the mapping; any other SIGBUS takes the action that was there before) and notes
// the file's new end. Only the page touched, and with the bytes the engine put there
// (mapped_text_write): a cut takes the pages the engine wrote to as well, and its loops must still
// stop at their sentinels. The zeros are never text: before an engine selects a record it asks
// mapped_text_intact, which reads a byte of each of the record's pages (a lost one faults now, not
// while the record is written) and refuses a record that reaches the new end, so the engine ends
// the input with the record before. A cut inside a page zeroes the rest of that page without a
// fault (or, in a page the engine wrote to, leaves its copy as it was), but every page after it
// faults: so the check also reads one later page, the one of the window's end, where the
// sentinel stands; in the file's last page, which has none after it, it asks the file's size.
// Either way a message names the file. A file that grows is mapped again at its new size when the
// search reaches the old end, so it is searched as far as a read loop would read it.
//
// The UTF-8 runner's codes are handed out the same way (mapped_memory_input), so that the engines
// that copy a text in memory into a buffer of their own search them where they lie instead: no
// file, no reservation, nothing let go, nothing checked.
//
// Invariants: one mapping at a time (the engines search one input at a time, and the memory the
// UTF-8 runner hands them is no mapping); text() is stable between two take() calls; once bytes
// are known to be gone (cut_) they stay gone for this input, whatever the file does.
//
// Tested by tests/unit/mapped_input_test.cpp (every mapped engine against the read path on random
// texts and options, with small windows; a file that shrinks and one that grows while searched;
// a file cut while a window is searched, at the window's start and between two records written).
#include "core/diagnostics.h"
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
#include <new>
#include <vector>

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
volatile long mapped_pages_replaced = 0;

namespace {

constexpr uintptr_t ALIGN = 2 << 20;
const char MSG_SHRANK[] = "%s: %s: file shrank while it was searched\n";

long page_size() {
    static const long size = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    return size;
}

long long page_ceil(long long n) { return (n + page_size() - 1) / page_size() * page_size(); }

// The mapping the SIGBUS handler guards (the reservation, the file's first byte and descriptor),
// and what it found: lost_pages is set when it mapped zeros, lost_from is the lowest file offset
// known to be gone since (the file's new end, or the page touched when the file is no shorter).
volatile uintptr_t guard_text = 0;
volatile int guard_fd = -1;
volatile sig_atomic_t lost_pages = 0;
volatile long long lost_from = LLONG_MAX;
struct sigaction previous_action;
bool handler_installed = false;

// The bytes the engine put into the text last (mapped_text_write), which a page of zeros that
// takes the place of their page gets again.
constexpr long PLACED_MAX = 4096;
unsigned char placed_bytes[PLACED_MAX];
volatile uintptr_t placed_at = 0;
volatile long placed_length = 0;

void on_sigbus(int signal_number, siginfo_t *info, void *) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (address >= mapped_reservation_low && address < mapped_reservation_high && address >= guard_text) {
        // The file lost the page (a cut takes the pages the engine wrote to as well): zeros over
        // this page alone, with the bytes the engine put there, and the access is made again.
        const auto page_bytes = static_cast<uintptr_t>(page_size());
        const uintptr_t page = address / page_bytes * page_bytes;
        long long gone = static_cast<long long>(page - guard_text);
        struct stat st;
        if (fstat(guard_fd, &st) == 0 && st.st_size < gone) gone = st.st_size;
        void *zeros = mmap(reinterpret_cast<void *>(page), page_bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            const uintptr_t at = placed_at;
            const uintptr_t from = std::max<uintptr_t>(at, page);
            const uintptr_t to = std::min<uintptr_t>(at + static_cast<uintptr_t>(placed_length), page + page_bytes);
            if (from < to) std::memcpy(reinterpret_cast<void *>(from), placed_bytes + (from - at), to - from);
            if (gone < lost_from) lost_from = gone;
            lost_pages = 1;
            mapped_pages_replaced = mapped_pages_replaced + 1;
            mapped_checked_high = 0;
            return;
        }
    }
    // Not the mapping's: the action that was there before takes the signal, which the same
    // access raises again.
    sigaction(signal_number, &previous_action, nullptr);
}

void guard(unsigned char *low, unsigned long length, unsigned char *text, int fd) {
    mapped_reservation_low = reinterpret_cast<uintptr_t>(low);
    mapped_reservation_high = reinterpret_cast<uintptr_t>(low) + length;
    mapped_checked_low = mapped_checked_high = 0;
    mapped_window_end_page = 0;
    placed_length = 0;
    guard_text = reinterpret_cast<uintptr_t>(text);
    guard_fd = fd;
    if (handler_installed) return;
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    handler_installed = sigaction(SIGBUS, &action, &previous_action) == 0;
}

void unguard() {
    mapped_reservation_low = mapped_reservation_high = 0;
    mapped_checked_low = mapped_checked_high = 0;
    mapped_window_end_page = 0;
    placed_length = 0;
    guard_text = 0;
    guard_fd = -1;
    if (handler_installed) sigaction(SIGBUS, &previous_action, nullptr);
    handler_installed = false;
}

bool shrink_seen = false;

// The input mapped now, which mapped_text_held_end asks.
MappedInput *active = nullptr;

}  // namespace

uintptr_t mapped_reservation_low = 0, mapped_reservation_high = 0;
volatile uintptr_t mapped_checked_low = 0, mapped_checked_high = 0;
uintptr_t mapped_window_end_page = 0, mapped_page_bytes = 4096;
unsigned char mapped_short_copy[MAPPED_SHORT_RECORD];

void mapped_text_write(unsigned char *at, const unsigned char *bytes, size_t n) {
    if (n == 0) return;
    if (in_mapped_text(at, at + n - 1)) {
        // Kept before they are written: should the page be lost while they are written or
        // afterwards, the handler's zeros get them.
        const auto where = reinterpret_cast<uintptr_t>(at);
        const long length = placed_length;
        if (length > 0 && where == placed_at + static_cast<uintptr_t>(length) && length + static_cast<long>(n) <= PLACED_MAX) {
            std::memcpy(placed_bytes + length, bytes, n);
            placed_length = length + static_cast<long>(n);
        } else if (static_cast<long>(n) <= PLACED_MAX) {
            placed_length = 0;
            std::memcpy(placed_bytes, bytes, n);
            placed_at = where;
            placed_length = static_cast<long>(n);
        }
    }
    std::memcpy(at, bytes, n);
}

void mapped_text_restore(unsigned char *at, const unsigned char *bytes, size_t n) {
    if (n == 0) return;
    std::memcpy(at, bytes, n);
    const auto where = reinterpret_cast<uintptr_t>(at);
    if (placed_length > 0 && where < placed_at + static_cast<uintptr_t>(placed_length) && where + n > placed_at)
        placed_length = 0;
}

const unsigned char *mapped_text_held_end(const unsigned char *first, const unsigned char *last) {
    return active == nullptr ? last + 1 : active->held_end(first, last);
}

bool mapped_input_lost() { return active != nullptr && active->lost(); }

unsigned char *mapped_record_copy_checked(unsigned char *first, unsigned char *last) {
    return active == nullptr ? first : active->copy_record(first, last);
}

namespace {
unsigned char *memory_text = nullptr;
long long memory_size = 0;
}  // namespace

void mapped_memory_input(unsigned char *text, long long size) {
    memory_text = text;
    memory_size = size;
}

MappedInput::MappedInput(int fd) : fd_(fd) {
    if (fd == -1 && memory_text != nullptr && memory_size > 0) {
        memory_ = true;
        base_ = memory_text - FRONT;
        text_ = memory_text;
        size_ = memory_size;
        return;
    }
    if (fd < 0 || fd != mapped_input_fd) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < mapped_threshold || st.st_size <= 0) return;
    // A descriptor already read from (none the driver opens) is left to the read path.
    if (lseek(fd, 0, SEEK_CUR) != 0) return;
    shrink_seen = false;
    lost_pages = 0;
    lost_from = LLONG_MAX;
    mapped_pages_replaced = 0;
    mapped_page_bytes = static_cast<uintptr_t>(page_size());
    if (!map(st.st_size)) return;
    active = this;
}

MappedInput::~MappedInput() {
    if (!ok() || memory_) return;
    active = nullptr;
    unmap();
    unguard();
    // Also a shrink the handler met in the last window, which no take() has looked at.
    if (shrank()) diagnostic(MSG_SHRANK, Progname, CurrentFileName);
    shrink_seen = false;
    lost_pages = 0;
    lost_from = LLONG_MAX;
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

// The file's size now, or the size it was mapped at when the system cannot say.
long long MappedInput::size_now() const {
    struct stat st;
    return fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : size_;
}

// Whether the search may go on. A file grown since it was mapped is mapped again when may_grow;
// a shrunk one loses its missing pages (zeros instead) and its size, and the search goes on to
// its new end unless the file lost bytes already taken.
bool MappedInput::check_size(bool may_grow) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return true;
    if (lost_pages && lost_from < cut_) cut_ = lost_from;
    const bool cut = cut_ != LLONG_MAX;
    if (st.st_size > size_ && !cut) {
        if (!may_grow) return true;
        map(st.st_size);   // if that fails, the search ends at the old size
        return true;
    }
    if (st.st_size == size_ && !cut) return true;
    long long now = st.st_size < size_ ? st.st_size : size_;
    // The bytes from a cut on are gone, whatever the file holds there now.
    if (cut_ < now) now = cut_;
    if (now < 0) now = 0;
    const long long keep = page_ceil(now);
    const long long mapped_end = page_ceil(size_);
    if (keep < mapped_end)
        mmap(text_ + keep, static_cast<size_t>(mapped_end - keep), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    // A page the handler replaced lay past the new end; whether the engine had bytes of it is
    // told by the bytes handed out (a sentinel put behind the last window may have touched it).
    size_ = now;
    cut_ = now;
    mapped_checked_low = mapped_checked_high = 0;
    shrink_seen = true;
    if (now < taken_) lost_ = true;
    lost_pages = 0;
    return !lost_;
}

const unsigned char *MappedInput::held_end(const unsigned char *first, const unsigned char *last) {
    if (lost_) {
        const long long end = std::min<long long>(last + 1 - text_, cut_);
        return end <= first - text_ ? first : text_ + end;
    }
    const long long page = page_size();
    const long long low = std::max<long long>(first - text_, 0);
    const long long high = std::min<long long>(last - text_, size_ - 1);
    if (low > high) return last + 1;   // only the engine's own bytes around the file
    // One byte of each page is read, and the probe (mapped_probe): a page the file lost faults
    // here (and reads as zeros from now on) instead of in the middle of writing the record.
    for (long long at = low; at <= high; at = (at / page + 1) * page)
        static_cast<void>(*static_cast<volatile const unsigned char *>(text_ + at));
    static_cast<void>(*mapped_probe(text_ + high));
    long long gone = cut_;
    if (lost_pages && lost_from < gone) gone = lost_from;
    // The file's last page has no page after it: there the file's size tells.
    const long long last_page = (size_ - 1) / page * page;
    if (high >= last_page) gone = std::min(gone, size_now());
    if (high < gone) {
        // Later records in these pages need only the probe while no page is lost (the handler
        // empties the run): one run of pages in this window, grown while records follow; never
        // the file's last page.
        uintptr_t from = reinterpret_cast<uintptr_t>(text_ + low / page * page);
        const uintptr_t to = reinterpret_cast<uintptr_t>(text_ + std::min((high / page + 1) * page, last_page));
        const uintptr_t run_low = mapped_checked_low, run_high = mapped_checked_high;
        if (to >= run_low && from <= run_high && run_high > run_low) from = std::min(from, run_low);
        mapped_checked_high = 0;
        mapped_checked_low = from;
        if (!lost_pages && from < to) mapped_checked_high = to;
        return last + 1;
    }
    // The bytes reach past what the file still holds: the input ends before them.
    mapped_checked_low = mapped_checked_high = 0;
    cut_ = std::min(cut_, gone);
    lost_ = true;
    shrink_seen = true;
    return std::max<const unsigned char *>(first, text_ + cut_);
}

unsigned char *MappedInput::copy_record(unsigned char *first, unsigned char *last) {
    static std::vector<unsigned char> copy;
    const auto n = static_cast<size_t>(last - first) + 1;
    try {
        if (copy.size() < n) copy.resize(std::max(n, 2 * copy.size()));
    } catch (const std::bad_alloc &) {
        // No room for a copy: the record is written from the mapping, once the file holds it.
        return held_end(first, last) > last ? first : nullptr;
    }
    std::memcpy(copy.data(), first, n);
    return held_end(first, last) > last ? copy.data() : nullptr;
}

long MappedInput::take(long long keep, long long from, long want) {
    if (!ok() || want <= 0 || lost_) return 0;
    if (memory_) return from >= size_ ? 0 : static_cast<long>(std::min<long long>(want, size_ - from));
    // The file's size is looked at before each window, so that a shrunk file ends at its new end
    // before its lost pages are touched (the handler covers a shrink during the window).
    if (!check_size(from + want > size_)) return 0;
    if (from >= size_) return 0;
    const long long to = from + want < size_ ? from + want : size_;
    if (to > taken_) taken_ = to;
    mapped_window_end_page = reinterpret_cast<uintptr_t>(text_ + to / page_size() * page_size());
    mapped_checked_low = mapped_checked_high = 0;
    // Let go of the pages before keep, one page short of it for the context in front of a record.
    const long long release_to = (keep - page_size()) / page_size() * page_size();
    if (release_to > released_) {
        madvise(text_ + released_, static_cast<size_t>(release_to - released_), MADV_DONTNEED);
        released_ = release_to;
    }
    if (mapped_test_hook) mapped_test_hook(from);
    return static_cast<long>(to - from);
}
