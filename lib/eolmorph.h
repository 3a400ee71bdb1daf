/* libeolmorph: the line-ending engine of eolmorph, for any caller.
 *
 * Counts and converts line endings (CR, LF and CR LF) in memory: a whole input at once, a
 * stream fed in buffers of any size, or byte ranges of a larger input that are processed
 * apart (on other threads, processes or machines) and whose results add up exactly to
 * those of one pass.
 *
 * Conventions of this header:
 * - Every function that can fail returns EOLMORPH_OK (0) or a negative EOLMORPH_E* code;
 *   on failure no output argument is written. Nothing is printed, no signal is raised, no
 *   C++ exception leaves the library, and it holds no global state: any number of threads
 *   may call it at once on different streams and buffers.
 * - The caller owns every buffer it passes and every summary; the library keeps no pointer
 *   to them past the call. A stream belongs to the caller from eolmorph_stream_new until
 *   eolmorph_stream_free; one thread at a time may use it.
 * - Input and output buffers must not overlap.
 *
 * Line endings: a CR followed by an LF is one CR LF; any other CR is a lone CR, any other
 * LF a lone LF. A line ending's line is 1 more than the line endings before it, its offset
 * the number of its first byte (from 0 at the input's start), its column 1 more than the
 * bytes between it and the CR or LF before it (or the input's start).
 */
#ifndef EOLMORPH_H_
#define EOLMORPH_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(EOLMORPH_BUILDING) && defined(__GNUC__)
#define EOLMORPH_API __attribute__((visibility("default")))
#else
#define EOLMORPH_API
#endif

#define EOLMORPH_VERSION_MAJOR 1
#define EOLMORPH_VERSION_MINOR 4
#define EOLMORPH_VERSION_PATCH 0

/* What a scan found, or what a conversion writes. As a target, EOLMORPH_KEEP writes every
 * line ending as found (and finds none out of place); EOLMORPH_NORC is no target. */
enum {
  EOLMORPH_NORC = 0,  /* no line ending at all */
  EOLMORPH_MAC = 1,   /* lone CRs only */
  EOLMORPH_UNIX = 2,  /* lone LFs only */
  EOLMORPH_DOS = 3,   /* CR LFs only */
  EOLMORPH_MIXED = 4, /* more than one kind */
  EOLMORPH_KEEP = EOLMORPH_MIXED
};

/* Results. */
enum {
  EOLMORPH_OK = 0,
  EOLMORPH_EINVAL = -1, /* an argument is out of its range, or a pointer null */
  EOLMORPH_ENOMEM = -2, /* no memory */
  EOLMORPH_ESPACE = -3, /* the output buffer is smaller than eolmorph_output_bound asks */
  EOLMORPH_ESTATE = -4, /* the stream was finished already */
  EOLMORPH_EMERGE = -5  /* the summaries merged are of different targets */
};

/* For before and after: there is no byte there (the input starts or ends). */
#define EOLMORPH_NO_BYTE (-1)

/* What a scan or conversion of some span of an input found: a whole input, or a range of
 * one. All offsets and lines are counted from the span's start; merging a summary with
 * those of the spans before it makes them the input's. A plain value: copy it, store it,
 * send it; eolmorph_summary_init makes the summary of an empty span. */
typedef struct eolmorph_summary {
  uint64_t input_bytes;  /* bytes of the span */
  uint64_t output_bytes; /* bytes its conversion to target writes */
  uint64_t lone_cr;      /* lone CRs whose first byte is in the span */
  uint64_t lone_lf;      /* lone LFs in the span */
  uint64_t crlf;         /* CR LFs whose CR is in the span */
  /* The first line ending not in target's form (MAC, UNIX or DOS): its line (0 when
   * there is none, and always under another target), offset and column. */
  uint64_t first_line;
  uint64_t first_offset;
  uint64_t first_column;
  /* For merging: the offset just after the span's last line ending (0 when it has none;
   * 1 past input_bytes when its last CR is followed by the next span's LF). */
  uint64_t line_start;
  int target; /* the target the summary was made for */
  int kind;   /* EOLMORPH_NORC, MAC, UNIX, DOS or MIXED: from the three counts */
  /* For merging: 1 when the first line ending's line began before the span, so that
   * first_column counts only from the span's start; 0 otherwise. */
  int first_column_open;
  /* For merging: 1 when the span starts the input (before was EOLMORPH_NO_BYTE, or a
   * stream's), 0 otherwise. */
  int starts_input;
} eolmorph_summary;

/* The library's version, "MAJOR.MINOR.PATCH". */
EOLMORPH_API const char* eolmorph_version(void);

/* A short English description of a result code (never null). */
EOLMORPH_API const char* eolmorph_strerror(int code);

/* "NORC", "MAC", "UNIX", "DOS" or "MIXED" for a kind; null for any other value. */
EOLMORPH_API const char* eolmorph_kind_name(int kind);

/* The bytes an output buffer must hold to convert n input bytes (in a range, a stream's
 * feed or a whole input); 0 when that is more than a size_t can count. The conversion
 * writes at most 2 n + 1 of them; the rest is the converter's room to work in. */
EOLMORPH_API size_t eolmorph_output_bound(size_t n);

/* Sets *summary to that of an empty span for target (any kind; KEEP finds nothing out of
 * place). Returns EOLMORPH_EINVAL for a target that is no kind. */
EOLMORPH_API int eolmorph_summary_init(eolmorph_summary* summary, int target);

/* Sets *out to the summary of span a followed at once by span b: exactly the summary one
 * pass over both would give. Associative; out may be a or b. EOLMORPH_EMERGE when their
 * targets differ. */
EOLMORPH_API int eolmorph_summary_merge(const eolmorph_summary* a, const eolmorph_summary* b,
                                        eolmorph_summary* out);

/* Ranges. A range is bytes [start, end) of a larger input: data holds its n bytes, before
 * is the byte at start - 1 (EOLMORPH_NO_BYTE when start is the input's start) and after
 * the byte at end (EOLMORPH_NO_BYTE when end is the input's end); each is 0 to 255 or
 * EOLMORPH_NO_BYTE. A line ending belongs to the range that holds its first byte: a CR LF
 * split between two ranges is the first one's, in its counts and in its output, and the
 * next range's leading LF gives nothing. So the outputs of the ranges of an input, one
 * after the other, are its conversion, and their summaries merged in order are its
 * summary. A whole input is the range with neither byte. */

/* Counts the line endings of a range into *summary, for target. */
EOLMORPH_API int eolmorph_scan_range(int target, const void* data, size_t n, int before, int after,
                                     eolmorph_summary* summary);

/* Converts a range to target (MAC, UNIX, DOS, or KEEP to copy it): writes its output to
 * out, which holds out_size >= eolmorph_output_bound(n) bytes, and sets *out_len to its
 * length. When summary is not null, sets it as eolmorph_scan_range does (which costs a
 * second look at the data). */
EOLMORPH_API int eolmorph_convert_range(int target, const void* data, size_t n, int before,
                                        int after, void* out, size_t out_size, size_t* out_len,
                                        eolmorph_summary* summary);

/* As eolmorph_convert_range, on up to `threads` threads, the calling one among them (0:
 * as many as eolmorph would use for a large file: EOLMORPH_THREADS, else 5, and never more
 * than the CPUs the process may run on; 1: the calling thread alone). A range of 8 MiB or
 * more is cut into one range a thread, each scanned for its output's length and so its
 * place in out, then converted there; a smaller one is converted on the calling thread.
 * The output and summary are eolmorph_convert_range's, whatever the threads. A thread that
 * cannot be started leaves its work to the calling thread. */
EOLMORPH_API int eolmorph_convert_threads(int target, const void* data, size_t n, int before,
                                          int after, void* out, size_t out_size, size_t* out_len,
                                          eolmorph_summary* summary, unsigned threads);

/* Streams: an input fed in buffers of any size, one after the other. A CR that ends a
 * buffer is carried to the next: it is already converted (every target writes a CR's line
 * ending whatever follows it), and counted once the next byte or the end is known. */
typedef struct eolmorph_stream eolmorph_stream;

/* Flags of eolmorph_stream_new. */
#define EOLMORPH_STREAM_CONVERT 1 /* eolmorph_stream_feed converts too */

/* Makes a stream for target (any kind; it converts only with EOLMORPH_STREAM_CONVERT, and
 * then to MAC, UNIX, DOS or KEEP) into *stream. */
EOLMORPH_API int eolmorph_stream_new(int target, int flags, eolmorph_stream** stream);

/* Frees a stream; null is allowed. */
EOLMORPH_API void eolmorph_stream_free(eolmorph_stream* stream);

/* Feeds the next n bytes of the input. A converting stream writes their output to out
 * (out_size >= eolmorph_output_bound(n)) and sets *out_len; a counting one takes null for
 * out and out_len. EOLMORPH_ESTATE after eolmorph_stream_finish. */
EOLMORPH_API int eolmorph_stream_feed(eolmorph_stream* stream, const void* data, size_t n,
                                      void* out, size_t out_size, size_t* out_len);

/* Ends the input (a CR that ended it is lone) and sets *summary to its summary. Once
 * finished, a stream gives the same summary again and takes no more input. */
EOLMORPH_API int eolmorph_stream_finish(eolmorph_stream* stream, eolmorph_summary* summary);

#ifdef __cplusplus
}
#endif

#endif /* EOLMORPH_H_ */
