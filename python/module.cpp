// eolmorph._eolmorph: the C interface of libeolmorph for Python. Every buffer is read where
// it lies (bytes, bytearray, memoryview, mmap: anything with a contiguous buffer), the
// interpreter's lock is released while the library works, and the library's result codes
// become Python's exceptions here.
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>

#include "eolmorph.h"

namespace py = pybind11;

namespace {

/// A contiguous view of a Python object's bytes, held while the library reads them.
class ByteView {
 public:
  // PyBUF_SIMPLE asks for plain contiguous bytes, so a strided memoryview is refused. The pending
  // Python error is cleared so that the TypeError thrown here, which names the object's type,
  // replaces it. When this throws, the destructor does not run, so an unfilled view is not
  // released.
  explicit ByteView(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw py::type_error(std::string("expected a contiguous bytes-like object, not ") +
                           Py_TYPE(object.ptr())->tp_name);
    }
  }
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  // Needs the interpreter's lock, so a ByteView must be declared outside the gil_scoped_release
  // scope that reads its bytes.
  ~ByteView() { PyBuffer_Release(&view_); }
  const void* data() const { return view_.buf; }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// Returns for EOLMORPH_OK and throws for every other status, which convertedBytes relies on once
// it has dropped its output object. pybind11 turns std::bad_alloc into MemoryError and
// py::value_error into ValueError.
void check(int status) {
  switch (status) {
    case EOLMORPH_OK:
      return;
    case EOLMORPH_ENOMEM:
      throw std::bad_alloc();
    default:
      throw py::value_error(eolmorph_strerror(status));
  }
}

/// "mac", "unix", "dos" or "keep" (any case); None for no target (a scan only).
int parseTarget(const py::object& target, int allowNone) {
  if (target.is_none()) {
    if (allowNone)
      return EOLMORPH_NORC;
    throw py::value_error("a conversion needs a target: 'mac', 'unix', 'dos' or 'keep'");
  }
  if (!py::isinstance<py::str>(target))
    throw py::type_error("target must be 'mac', 'unix', 'dos' or 'keep'");
  std::string name = target.cast<std::string>();
  // Folds ASCII letters without the C locale: 'D' becomes 68 - 65 + 97 = 100, which is 'd', so
  // "DOS" matches "dos" below.
  for (char& c : name)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name == "mac")
    return EOLMORPH_MAC;
  if (name == "unix")
    return EOLMORPH_UNIX;
  if (name == "dos")
    return EOLMORPH_DOS;
  if (name == "keep")
    return EOLMORPH_KEEP;
  throw py::value_error("unknown target '" + name + "': expected 'mac', 'unix', 'dos' or 'keep'");
}

// The way back from parseTarget, for Summary's target property: EOLMORPH_NORC, or a number not
// listed, gives nullptr, which the property shows as None.
const char* targetName(int target) {
  switch (target) {
    case EOLMORPH_MAC:
      return "mac";
    case EOLMORPH_UNIX:
      return "unix";
    case EOLMORPH_DOS:
      return "dos";
    case EOLMORPH_KEEP:
      return "keep";
    default:
      return nullptr;
  }
}

/// The byte before or after a range: None, an int 0 to 255, or a bytes-like of length 1.
int parseByte(const py::object& byte, const char* which) {
  if (byte.is_none())
    return EOLMORPH_NO_BYTE;
  // Ints are handled before ByteView, since an int has no buffer to take. A bool is an int to
  // Python, so True counts as 1.
  if (py::isinstance<py::int_>(byte)) {
    const long value = byte.cast<long>();
    // Tested as a long, before the narrowing to int, so that 256 is an error.
    if (value < 0 || value > 255)
      throw py::value_error(std::string(which) + " must be a byte (0 to 255), not " +
                            std::to_string(value));
    return static_cast<int>(value);
  }
  const ByteView view(byte);
  if (view.size() != 1)
    throw py::value_error(std::string(which) + " must be one byte, not " +
                          std::to_string(view.size()));
  // Read as unsigned, so the byte 0xE9 gives 233; a signed char would give -23. The value is
  // copied out before view releases the buffer.
  return *static_cast<const unsigned char*>(view.data());
}

// Gives the C struct a C++ type of its own for pybind11 to bind. The code here starts one as
// Summary{}, so its fields are zero until they are filled.
struct Summary {
  eolmorph_summary s;
};

// Presence is a separate argument because 0 can be a real value: a first line ending at offset 0
// has first_line 1. The bindings therefore pass first_line != 0 for the offset and the column too.
// Both branches become py::object because the conditional needs one common type.
py::object optional(std::uint64_t value, int present) {
  return present ? py::object(py::int_(value)) : py::object(py::none());
}

/// A new bytes object of the conversion of data: convert(out, room) returns its length.
template <typename Convert>
py::bytes convertedBytes(std::size_t n, const Convert& convert) {
  // Room is allocated at the library's bound for n input bytes and cut to the true length
  // afterwards, so the conversion runs once. A bound of 0, or one past what Py_ssize_t holds, ends
  // as MemoryError before anything is allocated.
  const std::size_t room = eolmorph_output_bound(n);
  if (room == 0 || room > static_cast<std::size_t>(PY_SSIZE_T_MAX))
    throw std::bad_alloc();
  // The object starts uninitialised and no Python code has seen it yet, so convert may write into
  // it, and _PyBytes_Resize, which demands a sole reference, may shrink it later.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room));
  if (!out)
    throw py::error_already_set();
  std::size_t length = 0;
  int status;
  {
    // Other Python threads run while convert works, so convert must not touch Python objects; the
    // callers give it raw pointers from a ByteView they hold. The scope ends before the reference
    // count is touched below.
    py::gil_scoped_release release;
    status = convert(reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(out)), room, &length);
  }
  if (status != EOLMORPH_OK) {
    // out is a raw reference, so it is dropped by hand before check throws. As status is not
    // EOLMORPH_OK here, check does throw, and the dropped object never reaches the resize.
    Py_DECREF(out);
    check(status);
  }
  // The object may move, hence the address of out. On failure the call frees the object, sets out
  // to null and leaves a Python error set, so nothing remains to be dropped.
  if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(length)) != 0)
    throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(out);
}

Summary scanRange(const py::object& data, const py::object& target, const py::object& before,
                  const py::object& after) {
  const int t = parseTarget(target, 1);
  const int b = parseByte(before, "before"), a = parseByte(after, "after");
  const ByteView view(data);
  Summary result{};
  int status;
  {
    // view lives outside this scope, so it is released after the lock is taken back. While it is
    // held, another thread cannot resize a bytearray under the scan.
    py::gil_scoped_release release;
    status = eolmorph_scan_range(t, view.data(), view.size(), b, a, &result.s);
  }
  check(status);
  return result;
}

py::tuple convertRange(const py::object& data, const py::object& target, const py::object& before,
                       const py::object& after) {
  const int t = parseTarget(target, 0);
  const int b = parseByte(before, "before"), a = parseByte(after, "after");
  const ByteView view(data);
  Summary summary{};
  // The lambda fills summary by reference during this call, so the summary is complete before the
  // tuple is built. A failed conversion throws from convertedBytes, and no tuple is made.
  py::bytes out = convertedBytes(view.size(), [&](unsigned char* o, std::size_t room,
                                                  std::size_t* length) {
    return eolmorph_convert_range(t, view.data(), view.size(), b, a, o, room, length, &summary.s);
  });
  return py::make_tuple(out, summary);
}

// data is the whole input, so it has no neighbouring bytes, and no summary is asked for. Since
// threads is unsigned, pybind11 refuses a negative count with TypeError before this runs.
py::bytes convertWhole(const py::object& data, const py::object& target, unsigned threads) {
  const int t = parseTarget(target, 0);
  const ByteView view(data);
  return convertedBytes(view.size(), [&](unsigned char* o, std::size_t room, std::size_t* length) {
    return eolmorph_convert_threads(t, view.data(), view.size(), EOLMORPH_NO_BYTE, EOLMORPH_NO_BYTE,
                                    o, room, length, nullptr, threads);
  });
}

/// A stream of the library, converting or only counting.
class Stream {
 public:
  // convert_ and the flag given to the library must agree, because feed picks the counting or the
  // converting call by convert_.
  Stream(int target, int convert) : convert_(convert) {
    check(eolmorph_stream_new(target, convert ? EOLMORPH_STREAM_CONVERT : 0, &stream_));
  }
  // A copy would free the same library stream a second time.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { eolmorph_stream_free(stream_); }

  py::object feed(const py::object& data) {
    const ByteView view(data);
    // A counting stream gets no output buffer, so no bytes object is made and None is returned.
    // The lock is released by hand here; the converting path leaves that to convertedBytes.
    if (!convert_) {
      int status;
      {
        py::gil_scoped_release release;
        status = eolmorph_stream_feed(stream_, view.data(), view.size(), nullptr, 0, nullptr);
      }
      check(status);
      return py::none();
    }
    return convertedBytes(
        view.size(), [&](unsigned char* o, std::size_t room, std::size_t* length) {
          return eolmorph_stream_feed(stream_, view.data(), view.size(), o, room, length);
        });
  }

  Summary finish() {
    Summary s{};
    check(eolmorph_stream_finish(stream_, &s.s));
    return s;
  }

 private:
  eolmorph_stream* stream_ = nullptr;
  int convert_;
};

// pybind11 binds a C++ type to one Python class, so Converter and Scanner need a type each. This
// one refuses None as its target; CountingStream turns it into EOLMORPH_NORC.
struct ConvertingStream : Stream {
  explicit ConvertingStream(const py::object& target) : Stream(parseTarget(target, 0), 1) {}
};

struct CountingStream : Stream {
  explicit CountingStream(const py::object& target) : Stream(parseTarget(target, 1), 0) {}
};

// For the error text of summaryFromState; the names stand in the order of tuple positions 0 to 12.
const char* const kSummaryFields =
    "input_bytes, output_bytes, lone_cr, lone_lf, crlf, first_line, first_offset, first_column, "
    "line_start, target, kind, first_column_open, starts_input";

// The pickled form of a Summary. Its order must match summaryFromState: positions 0 to 8 are read
// back as 64-bit values, 9 to 12 as ints. A change of order or length here must be made there too,
// and pickles stored earlier would no longer load correctly.
py::tuple summaryState(const Summary& x) {
  const eolmorph_summary& s = x.s;
  return py::make_tuple(s.input_bytes, s.output_bytes, s.lone_cr, s.lone_lf, s.crlf, s.first_line,
                        s.first_offset, s.first_column, s.line_start, s.target, s.kind,
                        s.first_column_open, s.starts_input);
}

Summary summaryFromState(const py::tuple& t) {
  if (t.size() != 13)
    throw py::value_error(std::string("a Summary's state is 13 values: ") + kSummaryFields);
  Summary x{};
  eolmorph_summary& s = x.s;
  s.input_bytes = t[0].cast<std::uint64_t>();
  s.output_bytes = t[1].cast<std::uint64_t>();
  s.lone_cr = t[2].cast<std::uint64_t>();
  s.lone_lf = t[3].cast<std::uint64_t>();
  s.crlf = t[4].cast<std::uint64_t>();
  s.first_line = t[5].cast<std::uint64_t>();
  s.first_offset = t[6].cast<std::uint64_t>();
  s.first_column = t[7].cast<std::uint64_t>();
  s.line_start = t[8].cast<std::uint64_t>();
  s.target = t[9].cast<int>();
  s.kind = t[10].cast<int>();
  s.first_column_open = t[11].cast<int>();
  s.starts_input = t[12].cast<int>();
  // A state may hold numbers for which the library has no name. __repr__ builds a std::string from
  // the kind's name, which is undefined behaviour for a null pointer, so such a state is refused
  // on loading.
  if (!eolmorph_kind_name(s.target) || !eolmorph_kind_name(s.kind))
    throw py::value_error("not a Summary's state");
  return x;
}

}  // namespace

PYBIND11_MODULE(_eolmorph, m) {
  m.doc() = "The line-ending engine of eolmorph (libeolmorph), for buffers, streams and ranges.";
  m.attr("__version__") = eolmorph_version();

  // Bound before the functions and streams that return it, so that the signatures pybind11 writes
  // into their docstrings show the Python name.
  py::class_<Summary>(m, "Summary", R"(What a scan or conversion of a span of an input found.

A whole input, or a range of one: offsets and lines count from the span's start
until the summary is merged with those of the spans before it. Summaries are
plain values: they compare equal field for field, pickle, and merge.)")
      .def(py::init([](const py::object& target) {
             Summary x{};
             check(eolmorph_summary_init(&x.s, parseTarget(target, 1)));
             return x;
           }),
           py::arg("target") = py::none(),
           "The summary of an empty span, for target (None: no target).")
      .def_property_readonly(
          "kind", [](const Summary& x) { return eolmorph_kind_name(x.s.kind); },
          "'NORC', 'MAC', 'UNIX', 'DOS' or 'MIXED', from the three counts.")
      .def_property_readonly(
          "target",
          [](const Summary& x) -> py::object {
            const char* name = targetName(x.s.target);
            return name ? py::object(py::str(name)) : py::object(py::none());
          },
          "The target the summary was made for: 'mac', 'unix', 'dos', 'keep' or None.")
      .def_property_readonly(
          "input_bytes", [](const Summary& x) { return x.s.input_bytes; }, "Bytes of the span.")
      .def_property_readonly(
          "output_bytes", [](const Summary& x) { return x.s.output_bytes; },
          "Bytes its conversion to target writes.")
      .def_property_readonly(
          "lone_cr", [](const Summary& x) { return x.s.lone_cr; }, "CRs not followed by an LF.")
      .def_property_readonly(
          "lone_lf", [](const Summary& x) { return x.s.lone_lf; }, "LFs not preceded by a CR.")
      .def_property_readonly(
          "crlf", [](const Summary& x) { return x.s.crlf; }, "CR LF pairs.")
      .def_property_readonly(
          "lines", [](const Summary& x) { return x.s.lone_cr + x.s.lone_lf + x.s.crlf; },
          "Line endings of every kind.")
      .def_property_readonly(
          "first_line",
          [](const Summary& x) { return optional(x.s.first_line, x.s.first_line != 0); },
          "The line (from 1) of the first line ending not in target's form, or None.")
      .def_property_readonly(
          "first_offset",
          [](const Summary& x) { return optional(x.s.first_offset, x.s.first_line != 0); },
          "The offset of that line ending's first byte, or None.")
      .def_property_readonly(
          "first_column",
          [](const Summary& x) { return optional(x.s.first_column, x.s.first_line != 0); },
          "The column (from 1) of that line ending in its line, or None.")
      .def(
          "merge",
          [](const Summary& a, const Summary& b) {
            // The result goes into a Summary of its own, so both operands keep their values. Order
            // matters: a is the earlier span, b the one that follows it.
            Summary out{};
            check(eolmorph_summary_merge(&a.s, &b.s, &out.s));
            return out;
          },
          py::arg("next"),
          "The summary of this span followed at once by next's: exactly one pass's.")
      .def(
          "to_dict",
          [](const Summary& x) {
            py::dict d;
            d["kind"] = eolmorph_kind_name(x.s.kind);
            // Read through the Python properties rather than the struct, so their conversions
            // apply: a first_line of 0 becomes None, and the target becomes its name or None.
            for (const char* name : {"target", "input_bytes", "output_bytes", "lone_cr", "lone_lf",
                                     "crlf", "first_line", "first_offset", "first_column"})
              d[name] = py::cast(x).attr(name);
            return d;
          },
          "The summary's fields as a dict (for JSON).")
      .def("__eq__", [](const Summary& a,
                        const Summary& b) { return std::memcmp(&a.s, &b.s, sizeof a.s) == 0; })
      .def("__repr__",
           [](const Summary& x) {
             std::string r = "Summary(kind='" + std::string(eolmorph_kind_name(x.s.kind)) +
                             "', lone_cr=" + std::to_string(x.s.lone_cr) +
                             ", lone_lf=" + std::to_string(x.s.lone_lf) +
                             ", crlf=" + std::to_string(x.s.crlf);
             // A first_line of 0 means that no such line ending was found, so both position fields
             // are left out of the text.
             if (x.s.first_line != 0)
               r += ", first_line=" + std::to_string(x.s.first_line) +
                    ", first_column=" + std::to_string(x.s.first_column);
             return r + ", input_bytes=" + std::to_string(x.s.input_bytes) +
                    ", output_bytes=" + std::to_string(x.s.output_bytes) + ")";
           })
      .def(py::pickle(&summaryState, &summaryFromState));
  // Summaries are values; a Summary that compares is no dict key.
  m.attr("Summary").attr("__hash__") = py::none();

  m.def(
      "scan",
      [](const py::object& data, const py::object& target) {
        // With None on both sides, data is taken as a whole input: parseByte turns each into
        // EOLMORPH_NO_BYTE.
        return scanRange(data, target, py::none(), py::none());
      },
      py::arg("data"), py::arg("target") = py::none(),
      R"(Counts the line endings of a whole input; with a target ('mac', 'unix', 'dos'),
finds the first one not in its form too.)");
  m.def("convert", &convertWhole, py::arg("data"), py::arg("target"), py::arg("threads") = 0,
        R"(data with every line ending written for target ('mac', 'unix', 'dos', or 'keep').

An input of 8 MiB or more is converted on several threads: as many as the eolmorph
program would use (EOLMORPH_THREADS, else 5, never more than the CPUs) with threads=0,
else at most threads (1: the calling thread alone). The bytes are the same.)");
  m.def("scan_range", &scanRange, py::arg("data"), py::arg("target") = py::none(),
        py::arg("before") = py::none(), py::arg("after") = py::none(),
        R"(The summary of a range of a larger input: data is its bytes, before the byte
before it and after the byte after it (None at the input's ends).)");
  m.def("convert_range", &convertRange, py::arg("data"), py::arg("target"),
        py::arg("before") = py::none(), py::arg("after") = py::none(),
        R"((output, Summary) of a range of a larger input: data is its bytes, before the
byte before it and after the byte after it (an int, a bytes of length 1, or None at
the input's ends). A CR LF split between two ranges is the first one's, so the ranges'
outputs, joined in order, are the input's conversion, and their summaries merged in
order are its summary.)");

  // Stream itself is not bound, so the lambdas take the derived type and call the methods it
  // inherits.
  py::class_<ConvertingStream>(m, "Converter", R"(Converts an input fed in pieces of any size.

A CR that ends a piece is already converted; it is counted once the next byte, or
the end, is known.)")
      .def(py::init<const py::object&>(), py::arg("target"))
      .def(
          "feed", [](ConvertingStream& s, const py::object& data) { return s.feed(data); },
          py::arg("data"), "The output of the next piece of input.")
      .def(
          "finish", [](ConvertingStream& s) { return s.finish(); },
          "Ends the input; returns its Summary. Feeding more then raises ValueError.");
  // This feed discards the None that Stream::feed returns for a counting stream; a lambda
  // returning void gives Python None as well.
  py::class_<CountingStream>(m, "Scanner", "Counts the line endings of an input fed in pieces.")
      .def(py::init<const py::object&>(), py::arg("target") = py::none())
      .def(
          "feed", [](CountingStream& s, const py::object& data) { s.feed(data); }, py::arg("data"),
          "Counts the next piece of input.")
      .def(
          "finish", [](CountingStream& s) { return s.finish(); },
          "Ends the input; returns its Summary. Feeding more then raises ValueError.");
}
