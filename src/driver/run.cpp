// The run driver: resets the search state, compiles the pattern once, chooses the one engine for
// the run and feeds it one input after another, with count lines, -G copies and the limits.
//
// The library entry points of include/quarn.h live here as well; the program's main is one call
// of filequarn. quarn_init is in command_line.cpp. A list of two files or more may be searched by
// worker processes (parallel_search.cpp), which run search_one_file for each file and leave the
// run's counters and end to this file's code.
//
// Tested by tests/cli/driver.cases and search.cases (the whole program), tests/unit/run_test.cpp
// (memory mode, a caller's output buffer, repeated searches).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>

#include "core/diagnostics.h"
#include "../include/quarn.h"
#include "driver/bestmatch.h"
#include "driver/driver.h"
#include "driver/help.h"
#include "driver/library.h"
#include "driver/long_path.h"
#include "driver/options.h"
#include "driver/parallel_search.h"
#include "driver/record_spans.h"
#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/bitap.h"
#include "engines/input_buffer.h"
#include "engines/mapped_input.h"
#include "engines/multi_pattern.h"
#include "engines/simple_search.h"
#include "output/json_output.h"
#include "output/output.h"
#include "pattern/andor_tree.h"
#include "pattern/simple_check.h"
#include "pattern/delimiter.h"
#include "pattern/masks.h"
#include "pattern/preprocess.h"
#include "platform/common/standard_input.h"

namespace {

const char MSG_NO_MEMORY[] = "%s: %s: not enough memory for a record of this file\n";

// The AND/OR tree and its pattern buffer, when the split built them.
void release_and_or_pattern() {
    if (AParse) {
        if (AComplexBoolean) destroy_tree(reinterpret_cast<ParseTree *>(AParse));
        AParse = 0;
        AComplexBoolean = 0;
        std::free(multibuf);
        multibuf = nullptr;
        multilen = 0;
        PAT_BUFFER = 0;
    }
    for (int k = 0; k < anum_terminals && k < MAXTERM; k++) {
        std::free(aterminals[k].data.value);
        aterminals[k].data.value = nullptr;
    }
    anum_terminals = 0;
}

// The plain file open_input opened last, until search_input takes it: fill_buf may take its first
// end for good (input_buffer.cpp).
int opened_plain_file = -1;

// The count of the current input as the count line shows it. The multi-pattern engine counts the
// records it selects, under -v those without a match, so no run-wide line count enters here.
int current_count() { return num_of_matched - prev_num_of_matched; }

}  // namespace

// Opens one input of the list. A directory cannot be read as a file (it is searched with -r
// only), so it gets the message of any input that cannot be opened, and like it makes the run end
// with the failure status (the other inputs are still searched); a FIFO is opened without
// waiting for a writer, so that one nobody writes to reads as empty instead of blocking the run,
// and is then read normally.
int open_input(const char *name, bool quiet, bool *plain_file) {
    opened_plain_file = -1;
    if (plain_file) *plain_file = false;
    if (names_standard_input(name)) {
        // The -G copy and the -B passes read it again. A directory there is no text, as when named.
        int fd = open_standard_input(FILEOUT || BESTMATCH);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            fd = -1;
        }
        if (fd < 0 && !quiet) {
            diagnostic("%s: can't open file for reading: %s\n", Progname, STANDARD_INPUT_NAME);
            note_run_failure();
        }
        return fd;
    }
    // Without waiting for a writer: a FIFO nobody writes to reads as empty instead of blocking.
    // A path of any depth is opened (long_path.cpp), as long as CurrentFileName can name it.
    int fd = std::strlen(name) < static_cast<size_t>(MAXPATHNAME) ? open_path(name, O_RDONLY | O_NONBLOCK) : -1;
    struct stat st;
    bool plain = false;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            close(fd);
            fd = -1;
        }
        plain = S_ISREG(st.st_mode);
    }
    if (fd < 0) {
        if (!quiet) {
            diagnostic("%s: can't open file for reading: %s\n", Progname, name);
            note_run_failure();
        }
        return -1;
    }
    if (plain) opened_plain_file = fd;
    if (plain_file) *plain_file = plain;
    // Reads of a plain file never wait, whatever the flag says: only other kinds need it cleared
    // (two system calls less for each file of a tree).
    if (!plain) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

void begin_file(char **files, int i) { begin_named_file(files[i], i); }

void begin_named_file(const char *name, int i) {
    prev_num_of_matched = num_of_matched;
    if (!SetCurrentByteOffset) CurrentByteOffset = 0;
    if (!SetCurrentFileName) {
        if (PRINTFILENUMBER)
            std::snprintf(CurrentFileName, sizeof CurrentFileName, "%d", i);
        else
            std::snprintf(CurrentFileName, sizeof CurrentFileName, "%s", display_name(name));
    }
    NEW_FILE = 1;
    emit_begin_input(default_search());
}

int search_one_file(const char *name, int i) {
    begin_named_file(name, i);
    return search_opened_file(open_input(name, false), name, i);
}

int search_opened_file(int in, const char *name, int i) {
    if (in >= 0) {
        // A named file may be searched where it lies (engines/mapped_input.h); standard input is read.
        default_search().run.input.mapped.input_fd = names_standard_input(name) ? -1 : in;
        const int searched = search_input(in, i);
        default_search().run.input.mapped.input_fd = -1;
        if (searched == -1 || (MATCH_DISPLAY.json && json_input_end(default_search()) < 0)) {
            close(in);
            return -1;
        }
        int n = num_of_matched - prev_num_of_matched;
        if (n > 0) {
            NOMATCH = 0;
            files_matched++;
        }
        if (COUNT && !FILEOUT) {
            int count = current_count();
            if (!(count <= 0 && NOOUTPUTZERO)) {
                int r = 0;
                if (FNAME && (NEW_FILE || !POST_FILTER)) {
                    if (emit_colours(default_search()) == nullptr)
                        r = EMIT_PRINTF(default_search(), "%s: %d\n", CurrentFileName, count);
                    else if (emit_file_name(default_search(), QUARN_UNIT, __LINE__) < 0 ||
                             emit_coloured(default_search(), emit_colours(default_search())->separator, ":", 1, QUARN_UNIT, __LINE__) < 0)
                        r = -1;
                    else
                        r = EMIT_PRINTF(default_search(), " %d\n", count);
                    NEW_FILE = 0;
                } else {
                    r = EMIT_PRINTF(default_search(), "%d\n", count);
                }
                if (r < 0) {
                    close(in);
                    return -1;
                }
            }
        } else if (FILEOUT && n != 0) {
            if (file_out(default_search(), name) == -1) {
                close(in);
                return -1;
            }
        }
        close(in);
    }
    return emit_flush(default_search());
}

bool run_limits_reached() {
    return (LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
           (LIMITTOTALFILE > 0 && files_matched >= LIMITTOTALFILE);
}

void initial_value() {
    utf8_reset();
    SetCurrentFileName = 0;
    SetCurrentByteOffset = 0;
    std::free(quarn_saved_pattern);
    quarn_saved_pattern = nullptr;
    standard_input_reset();
    if (multifd >= 0) close(multifd);
    multifd = -1;
    std::free(multibuf);
    multibuf = nullptr;
    multilen = 0;
    free_pattern_spool();

    // Every option starts from its default at every call: a library caller's -V0 must not
    // silence the next call, which has not asked for it.
    apply_options(Options());
    FNAME = 0;

    num_of_matched = prev_num_of_matched = files_matched = 0;
    NOMATCH = 1;
    NEW_FILE = 0;
    FIRSTOUTPUT = 1;
    EATFIRST = 0;
    RUN_FAILED = 0;

    std::memset(old_D_pat, 0, sizeof old_D_pat);
    std::memset(original_old_D_pat, 0, sizeof original_old_D_pat);
    old_D_pat[0] = original_old_D_pat[0] = '\n';

    quarn_outpointer = quarn_outlen = 0;
    reinit_value();
}

void reinit_value() {
    release_and_or_pattern();
    std::memset(Mask, 0, sizeof Mask);
    std::memset(Init, 0, sizeof Init);
    Init1 = 0;
    NO_ERR_MASK = 0;
    if (next_tables_written) {
        std::memset(Next, 0, sizeof Next);
        std::memset(Next1, 0, sizeof Next1);
        next_tables_written = false;
    }
    std::memset(table, 0, sizeof table);
    endposition = D_endpos = wildmask = 0;
    std::memcpy(D_pattern, original_D_pattern, sizeof D_pattern);
    D_length = original_D_length;
    std::memcpy(old_D_pat, original_old_D_pat, sizeof old_D_pat);
    SIMPLE_ENGINE = SIMPLEPATTERN = DNA = 0;
    REGEX = RE_ERR = AND = 0;
    M = 0;
    pos_cnt = 0;
    reinit_value_partial();
}

void reinit_value_partial() {
    num_of_matched = 0;
    prev_num_of_matched = 0;
    errno = 0;
    FIRST_IN_RE = 1;
}

namespace {

int run_chosen_engine(int fd, int file_index) {
    if (PAT_FILE || PAT_BUFFER) return multi_search(fd, AParse);
    if (SIMPLE_ENGINE) return simple_search(OldPattern, M, fd, D, file_index);
    return bitap(old_D_pat, Pattern, fd, M, D);
}

}  // namespace

bool spans_wanted() {
    const MatchDisplay &d = MATCH_DISPLAY;
    return emit_colours(default_search()) != nullptr || d.only_matching || d.json || d.sort_by_errors || spans_requested();
}

int run_engine(int fd, int file_index) {
    // A run that shows the matches finds each record's spans right behind the engine.
    if (spans_wanted())
        return run_with_spans(emit_colours(default_search()) != nullptr, [&] { return run_chosen_engine(fd, file_index); });
    return run_chosen_engine(fd, file_index);
}

int search_input(int fd, int file_index) {
    fill_buf_plain_input(fd >= 0 && fd == opened_plain_file ? fd : -1);
    opened_plain_file = -1;
    int r = 0;
    try {
        r = UTF8_CODES ? utf8_run_input(fd, file_index) : run_engine(fd, file_index);
    } catch (const std::bad_alloc &) {
        // A record longer than the memory left (every engine ends its input this way, its
        // buffers let go): the rest of this input is skipped, the others are searched, and the
        // run ends with the failure status.
        diagnostic(MSG_NO_MEMORY, Progname, CurrentFileName);
        note_run_failure();
    }
    fill_buf_plain_input(-1);
    return r;
}

int exec(int fd, char **files) {
    // A walk searches its names in batches: one of more than one file shows the names from then on.
    if (file_names_shown(Numfiles)) FNAME = 1;
    if (check_option_conflicts() == -1) return -1;

    if (fd <= 0) {
        if (!SetCurrentByteOffset) CurrentByteOffset = 0;
        if (fd == 0 && FILENAMEONLY) {
            diagnostic("%s: -l option is not compatible with standard input\n", Progname);
            return fatal_error();
        }
        NEW_FILE = 1;
        if (search_input(fd, 0) == -1 || (MATCH_DISPLAY.json && json_input_end(default_search()) < 0)) return -1;
        if (COUNT && !FILEOUT) {
            if (EMIT_PRINTF(default_search(), "%d\n", current_count()) < 0) return -1;
        }
    } else {
        if (parallel_search_wanted(Numfiles)) return parallel_search_list(files, Numfiles);
        for (int i = 0; i < Numfiles; i++) {
            if (search_one_file(files[i], i) == -1) return -1;
            if (run_limits_reached()) break;
        }
        if (NOMATCH && BESTMATCH) {
            if (best_match(files) == -1) return -1;
        }
    }
    return end_of_search();
}

int end_of_search() {
    if (EATFIRST) {
        EATFIRST = 0;
        if (EMIT_CHAR(default_search(), '\n') < 0) return -1;
    }
    // A record whose bounds end before a newline (with -d, the newline may open the next record)
    // is the last thing written: end its line, so the output ends with a newline as the text does.
    if (emit_line_open(default_search()) && EMIT_CHAR(default_search(), '\n') < 0) return -1;
    if (num_of_matched - prev_num_of_matched > 0) NOMATCH = 0;
    return num_of_matched;
}

int quarn_usage() {
    // The help is the programs' answer to a command line they cannot run. A library call has
    // said what is wrong in its message and only fails: a caller's process has no user to page
    // through help text, and its standard input is not for our keys.
    if (EXITONERROR) quarn_online_help();
    return fatal_error();
}

namespace {
int search_pattern(int patlen, char *pat, int initialfd, int n, void *list, int outlen, void *out);
int refuse_pattern_length(int patlen);
}

namespace {
// The caller's output target was recorded by the last quarn_search: the grand total goes there,
// and nowhere when the call ended before it had one.
bool target_recorded = false;
}  // namespace

// A search that could not read an input or write its output fails as a whole, after doing what
// it could (note_run_failure).
int quarn_search(int patlen, char *pat, int initialfd, int n, void *list, int outlen, void *out) {
    begin_library_call(QUARN_ERROR_PATTERN);
    RUN_FAILED = 0;
    target_recorded = false;
    const int r = search_pattern(patlen, pat, initialfd, n, list, outlen, out);
    const int result = RUN_FAILED ? -1 : r;
    // A failure that recorded nothing of its own: what the state says of it.
    if (result < 0 && !library_error_kept()) {
        if (emit_write_failed(default_search()))
            keep_library_error(QUARN_ERROR_OUTPUT, nullptr);
        else if (RUN_FAILED)
            keep_library_error(QUARN_ERROR_INPUT, nullptr);
        else if (target_recorded && emit_to_buffer(default_search()))
            keep_library_error(QUARN_ERROR_OUTPUT, nullptr);  // the caller's buffer is full
        else
            keep_library_error(QUARN_ERROR_PATTERN, nullptr);
    }
    return result;
}

namespace {

// A pattern of no bytes: nothing would be searched for. errno 3, -1.
int refuse_pattern_length(int patlen) {
    report_error(QUARN_ERROR_PATTERN, "pattern length %d too small", patlen);
    errno = 3;
    return -1;
}

int search_pattern(int patlen, char *pat, int initialfd, int n, void *list, int outlen, void *out) {
    if (patlen <= 0 && !PAT_FILE && !PAT_BUFFER) return refuse_pattern_length(patlen);
    if (patlen > MAXPATT - 1) {
        report_error(QUARN_ERROR_PATTERN, "pattern '%s' too long", pat);
        errno = 3;
        return -1;
    }
    if (patlen < 0) patlen = 0;
    const char *given = pat ? pat : "";

    // A repeated pattern keeps its compiled tables; only the counters start again.
    bool is_new = !(quarn_saved_pattern && std::strlen(quarn_saved_pattern) == static_cast<size_t>(patlen) &&
                    std::memcmp(quarn_saved_pattern, given, static_cast<size_t>(patlen)) == 0);
    if (is_new) {
        std::free(quarn_saved_pattern);
        quarn_saved_pattern = static_cast<char *>(std::malloc(static_cast<size_t>(patlen) + 1));
        if (quarn_saved_pattern == nullptr)
            return report_fatal(QUARN_ERROR_MEMORY, "malloc failure in %s:%d", "run.cpp", __LINE__);
        std::memcpy(quarn_saved_pattern, given, static_cast<size_t>(patlen));
        quarn_saved_pattern[patlen] = '\0';
        reinit_value();
        record_spans_new_pattern();
        if (pat != Pattern) {
            std::memcpy(Pattern, given, static_cast<size_t>(patlen));
            Pattern[patlen] = '\0';
        }
        M = patlen;
    } else {
        // The regular-expression tables were built from this pattern too: a caller that searches
        // block after block with it (qgrep) does not pay for them again.
        prev_num_of_matched = 0;
        num_of_matched = 0;
        errno = 0;
    }

    if (out == nullptr) return report_error(QUARN_ERROR_OUTPUT, "invalid output descriptor");
    if (outlen <= 0) {
        quarn_finalfp = static_cast<FILE *>(out);
        quarn_outlen = 0;
        quarn_outbuffer = nullptr;
    } else {
        quarn_finalfp = nullptr;
        quarn_outbuffer = static_cast<char *>(out);
        quarn_outlen = outlen;
    }
    quarn_outpointer = 0;
    emit_reset(default_search());
    emit_settle_display(default_search(), MATCH_DISPLAY);
    json_reset(default_search());
    target_recorded = true;

    quarn_initialfd = execfd = initialfd;
    if (initialfd == -1) {
        quarn_inbuffer = static_cast<char *>(list);
        quarn_inlen = n;
    } else if (n > 0 && list != nullptr) {
        if (copied_from_argv && Textfiles) {
            for (int k = 0; k < Numfiles; k++) std::free(Textfiles[k]);
            std::free(Textfiles);
        }
        copied_from_argv = 0;
        Textfiles = static_cast<char **>(list);
        int kept = 0;
        std::string missing;  // the message of the last name that does not exist
        for (int k = 0; k < n; k++) {
            if (!names_standard_input(Textfiles[k]) && check_file(Textfiles[k]) == -3) {
                diagnostic("%s: '%s' no such file or directory\n", Progname, Textfiles[k]);
                missing = std::string("'") + Textfiles[k] + "' no such file or directory";
                continue;
            }
            Textfiles[kept++] = Textfiles[k];
        }
        Numfiles = kept;
        if (kept == 0) {
            keep_library_error(QUARN_ERROR_INPUT, missing.c_str());
            return 0;
        }
    } else if (Numfiles == 0) {
        execfd = 0;
    }

    if (is_new) {
        if (!PAT_FILE && !PAT_BUFFER && utf8_prepare_pattern(Pattern, MAXCODED) == -1) return -1;
        if (check_simple_pattern(Pattern, D, 1) == -1) return -1;
        std::memcpy(OldPattern, Pattern, sizeof OldPattern);
        bool pattern_set = PAT_FILE || PAT_BUFFER;  // -f or -m: no pattern text to compile
        if (!SIMPLE_ENGINE) {
            if (preprocess(D_pattern, Pattern) == -1) return -1;
            std::memcpy(old_D_pat, D_pattern, sizeof old_D_pat);
            if (!AParse && !pattern_set) {
                M = build_masks(reinterpret_cast<unsigned char *>(Pattern), D);
                if (M == -1) return -1;
            }
        } else {
            if (DELIMITER) {
                char option_form[MAXDELIM];
                std::memcpy(option_form, D_pattern, sizeof option_form);
                preprocess_delimiter(option_form + 1, D_length - 1, D_pattern, &D_length);
            }
            M = static_cast<int>(std::strlen(OldPattern));
        }
        if (AParse) {
            if (prepare_pattern_set(-1, multibuf, multilen) == -1) {
                if (AComplexBoolean) destroy_tree(reinterpret_cast<ParseTree *>(AParse));
                AParse = 0;
                AComplexBoolean = 0;
                PAT_BUFFER = 0;
                std::free(multibuf);
                multibuf = nullptr;
                multilen = 0;
                return -1;
            }
        }
    }

    FNAME = file_names_shown(Numfiles);

    auto search = [&] {
        if (quarn_initialfd == -1) return exec(execfd, nullptr);
        if (RECURSIVE) return walk_recursive(Numfiles, Textfiles);
        return exec(execfd, Textfiles);
    };
    return MATCH_DISPLAY.sort_by_errors ? run_sorted_by_errors(search) : search();
}

// "Grand Total" after the search whose result is `searched`: into the caller's target, as the
// records were (a stream, or the buffer behind them). A stream gets it whatever the search
// returned, except after a write that failed; a buffer only after a search that succeeded, since
// a failed one may have stopped at a full buffer. 0, or -1 when it could not be written.
int print_grand_total(int searched) {
    if (!target_recorded || emit_write_failed(default_search())) return 0;
    // JSON ends with its summary event instead. A caller's memory is one input, which the file
    // loop's count of inputs with a record does not see.
    if (MATCH_DISPLAY.json) {
        const int inputs = quarn_initialfd == -1 ? (num_of_matched > 0 ? 1 : 0) : files_matched;
        return json_summary(default_search(), inputs, num_of_matched) < 0 ? -1 : emit_flush(default_search());
    }
    if (VERBOSE <= 0) return 0;
    if (emit_to_buffer(default_search()) && searched < 0) return 0;
    if (EMIT_PRINTF(default_search(), "Grand Total: %d match(es) found.\n", num_of_matched) < 0) return -1;
    if (quarn_finalfp) std::fflush(quarn_finalfp);
    return 0;
}

}  // namespace

namespace {

// filequarn and memquarn: the options and pattern of argv, one search, the grand total.
int search_command_line(int argc, char **argv, int initialfd, int inlen, char *inbuf, int outlen, void *out) {
    bool pattern_empty = false;
    int n = read_command_line(argc, argv, initialfd, MAXPATT, Pattern, &pattern_empty);
    if (n < 0) return -1;
    if (n == 0 && multifd == -1 && !PAT_BUFFER) {
        if (pattern_empty) return refuse_pattern_length(0);
        // -V (or a fault the init call recorded): nothing to search.
        return -1;
    }
    const int r = initialfd == -1 ? quarn_search(n, Pattern, -1, inlen, inbuf, outlen, out)
                                  : quarn_search(n, Pattern, 3, 0, nullptr, outlen, out);
    if (print_grand_total(r) < 0) {
        keep_library_error(QUARN_ERROR_OUTPUT, nullptr);
        return -1;
    }
    return r;
}

}  // namespace

int filequarn(int argc, char **argv, int outlen, void *out) {
    return search_command_line(argc, argv, 3, 0, nullptr, outlen, out);
}

int memquarn(int argc, char **argv, int inlen, char *inbuf, int outlen, void *out) {
    return search_command_line(argc, argv, -1, inlen, inbuf, outlen, out);
}

int filequarn_init(int argc, char **argv, int patbuflen, char *patbuf) {
    return quarn_init(argc, argv, 3, patbuflen, patbuf);
}

int memquarn_init(int argc, char **argv, int patbuflen, char *patbuf) {
    return quarn_init(argc, argv, -1, patbuflen, patbuf);
}

int filequarn_search(int patlen, char *pat, int n, char **list, int outlen, void *out) {
    return quarn_search(patlen, pat, 3, n, list, outlen, out);
}

int memquarn_search(int patlen, char *pat, int inlen, char *inbuf, int outlen, void *out) {
    return quarn_search(patlen, pat, -1, inlen, inbuf, outlen, out);
}
