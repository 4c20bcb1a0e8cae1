// The Python module chunkmend: the C library's check and repair over any
// object with the buffer protocol (bytes, bytearray, memoryview), the GIL
// released while the call runs. A damaged file is a result; wrong arguments
// raise TypeError or ValueError.

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <utility>

#include "chunkmend.h"

namespace py = pybind11;

namespace {

// What one call found, as read-only attributes.
struct Result {
  // Holds status bits that are tested with a mask, as readable does with CHUNKMEND_FILE_ERROR, so
  // compare single bits and not the whole number.
  int status;
  std::string kinds;
  unsigned long bad_crc, bad_length, zlib_fixed, dropped;
  py::str lines;
  py::str messages;
  py::object json; // str, or None when not asked for
};

// The lines hold file names as their bytes are: undecodable bytes survive
// as surrogates, as in os.fsdecode.
py::str text(const char *bytes, size_t size) {
  // The size is passed, so a NUL inside the text does not cut it short. A byte that is not valid
  // UTF-8, such as 0xff, becomes the lone surrogate U+DCFF instead of raising.
  PyObject *s = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(size), "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  // The decoder returns a new reference, and stealing hands it to the py::str. Borrowing here
  // would add a second count and leak the string.
  return py::reinterpret_steal<py::str>(s);
}

// The index of a name is its level, so "unused" gives 3. The order must follow the
// CHUNKMEND_STRIP_ numbers, and the table must reach index CHUNKMEND_STRIP_ALL, where the search
// in strip_level ends.
const char *const kStripNames[] = {"none", "crc", "unsafe", "unused", "transform", "color", "all"};

int strip_level(const py::object &strip) {
  if (strip.is_none()) return CHUNKMEND_STRIP_DEFAULT;
  // In Python bool is a subclass of int, so without this test True would pass the integer branch
  // below as level 1, which is "crc".
  if (py::isinstance<py::bool_>(strip)) throw py::type_error("strip: a level name or number, not a bool");
  if (py::isinstance<py::str>(strip)) {
    const std::string name = strip.cast<std::string>();
    for (int i = 0; i <= CHUNKMEND_STRIP_ALL; ++i)
      if (name == kStripNames[i]) return i;
    throw py::value_error("strip: unknown level '" + name + "' (none, crc, unsafe, unused, transform, color, all)");
  }
  if (py::isinstance<py::int_>(strip)) {
    const long level = strip.cast<long>();
    // The range is checked on the long, before the narrowing to int can change the value.
    if (level < 0 || level > CHUNKMEND_STRIP_ALL) throw py::value_error("strip: a level from 0 to 6");
    return static_cast<int>(level);
  }
  throw py::type_error("strip: a level name or number, or None");
}

// Turns the max argument into the library's 32-bit field: None gives 0, 5 gives 5, and 2**40 gives
// 0x7FFFFFFF.
uint32_t idat_max(const py::object &max) {
  if (max.is_none()) return 0;
  if (py::isinstance<py::bool_>(max) || !py::isinstance<py::int_>(max)) throw py::type_error("max: an int or None");
  const py::int_ n = max.cast<py::int_>();
  // Both bounds are compared as Python integers, which have no size limit. A value such as 2**100
  // is therefore clamped and does not fail in a conversion to a C type.
  if (n < py::int_(0)) throw py::value_error("max: not negative");
  if (n > py::int_(0x7FFFFFFF)) return 0x7FFFFFFF; // held to 2^31-1, as --max=
  // By now n lies between 0 and 2^31-1, so neither the cast to unsigned long nor the one to
  // uint32_t loses bits.
  return static_cast<uint32_t>(n.cast<unsigned long>());
}

// A read-only, contiguous view of `data`, released when it goes.
class View {
 public:
  // Throws when no view can be had. A constructor that throws leaves no object behind, so the
  // destructor never releases a buffer that was not obtained. PyBUF_SIMPLE asks for plain
  // contiguous bytes, so a memoryview with a step, like m[::2], is refused.
  explicit View(const py::object &data) {
    if (py::isinstance<py::str>(data)) throw py::type_error("data: bytes-like, not str");
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      // The failed call left a Python error pending. It is cleared because the TypeError thrown
      // next takes its place.
      PyErr_Clear();
      throw py::type_error("data: a bytes-like object (bytes, bytearray, memoryview), not " +
                           std::string(Py_TYPE(data.ptr())->tp_name));
    }
  }
  // Needs the GIL. In check and repair the view is declared outside the block that gives up the
  // GIL, so it is destroyed after the GIL is back.
  ~View() { PyBuffer_Release(&view_); }
  // A copy would release the same Py_buffer a second time.
  View(const View &) = delete;
  View &operator=(const View &) = delete;
  const void *data() const { return view_.buf; }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// The strings own the text that c.name and c.out_name point to. The callers set those pointers on
// their own finished Options, because moving a short std::string can move its characters and leave
// an earlier c_str() dangling.
struct Options {
  chunkmend_options c;
  std::string name;
  std::string out;
};

std::string name_option(const char *what, const py::object &name) {
  if (!py::isinstance<py::str>(name)) throw py::type_error(std::string(what) + ": a str or None");
  std::string s = name.cast<std::string>();
  // The library gets the name as a C string, which ends at the first NUL: "a\0b" would arrive as
  // "a".
  if (s.find('\0') != std::string::npos) throw py::value_error(std::string(what) + ": no NUL character");
  return s;
}

Options make_options(const py::object &strip, bool optimize, const py::object &max, bool bit_repair, bool salvage,
                     bool errors, bool warnings, const py::object &name, bool json,
                     const py::object &out = py::none()) {
  Options o;
  // Comes before the assignments, so that the arguments override what the initialiser sets.
  chunkmend_options_init(&o.c);
  o.c.strip = strip_level(strip);
  o.c.optimize = optimize;
  o.c.max = idat_max(max);
  o.c.bit_repair = bit_repair;
  o.c.salvage = salvage;
  o.c.errors = errors;
  o.c.warnings = warnings;
  o.c.json = json;
  if (!name.is_none()) o.name = name_option("name", name);
  if (!out.is_none()) o.out = name_option("out", out);
  return o;
}

// Runs before the result is read, so only a call that returned CHUNKMEND_OK is converted. pybind11
// turns std::bad_alloc into MemoryError.
void raise_for(int rc) {
  switch (rc) {
    case CHUNKMEND_OK: return;
    case CHUNKMEND_ENOMEM: throw std::bad_alloc();
    default: throw py::value_error("chunkmend: invalid arguments");
  }
}

// Takes over r: the texts are copied into Python and C++ strings first and the C result is freed
// after, so the caller must not touch r again.
Result to_result(chunkmend_result *r) {
  Result out{r->status, r->kinds, r->bad_crc, r->bad_length, r->zlib_fixed, r->dropped,
             text(r->lines, r->lines_size), text(r->messages, r->messages_size),
             r->json != nullptr ? py::object(text(r->json, r->json_size)) : py::none()};
  chunkmend_result_free(r);
  return out;
}

Result check(const py::object &data, const py::object &strip, bool optimize, const py::object &max,
             bool bit_repair, bool salvage, bool errors, bool warnings, const py::object &name, bool json) {
  Options o = make_options(strip, optimize, max, bit_repair, salvage, errors, warnings, name, json);
  // An empty name leaves c.name as the initialiser set it, so name="" acts like name=None.
  if (!o.name.empty()) o.c.name = o.name.c_str();
  // Taken after the options are checked and held until the function returns. While it is held, a
  // bytearray refuses to be resized, so another thread cannot move the bytes during the unlocked
  // call.
  View view(data);
  chunkmend_result r;
  int rc;
  {
    // Inside this block only C data may be used. The GIL is taken again at the closing brace,
    // before raise_for and to_result run.
    py::gil_scoped_release unlocked;
    rc = chunkmend_check(view.data(), view.size(), &o.c, &r);
  }
  raise_for(rc);
  return to_result(&r);
}

py::tuple repair(const py::object &data, const py::object &strip, bool optimize, const py::object &max,
                 bool bit_repair, bool salvage, bool errors, bool warnings, const py::object &name, bool json,
                 const py::object &out) {
  Options o = make_options(strip, optimize, max, bit_repair, salvage, errors, warnings, name, json, out);
  if (!o.name.empty()) o.c.name = o.name.c_str();
  // Tests for None and not for emptiness, unlike name above: out="" is passed on as an empty
  // output name.
  if (!out.is_none()) o.c.out_name = o.out.c_str();
  View view(data);
  chunkmend_result r;
  unsigned char *copy = nullptr;
  size_t copy_size = 0;
  int rc;
  {
    py::gil_scoped_release unlocked;
    rc = chunkmend_repair(view.data(), view.size(), &o.c, &r, &copy, &copy_size);
  }
  raise_for(rc);
  py::object bytes = py::none();
  if (copy != nullptr) {
    // Copies the bytes, so the C buffer can be freed straight away, before the null check, on the
    // good and the failed path alike.
    PyObject *b = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(copy), static_cast<Py_ssize_t>(copy_size));
    chunkmend_free(copy);
    if (b == nullptr) {
      // to_result, which otherwise frees r, is not reached on this path.
      chunkmend_result_free(&r);
      throw py::error_already_set();
    }
    bytes = py::reinterpret_steal<py::object>(b);
  }
  return py::make_tuple(bytes, to_result(&r));
}

} // namespace

PYBIND11_MODULE(chunkmend, m) {
  m.doc() = "Find and repair damage in PNG files held in memory (the chunkmend program's core).";
  m.attr("__version__") = chunkmend_version();
  m.attr("TOO_FAR_BACK") = CHUNKMEND_TOO_FAR_BACK;
  m.attr("CRC_ERROR") = CHUNKMEND_CRC_ERROR;
  m.attr("STREAM_ERROR") = CHUNKMEND_STREAM_ERROR;
  m.attr("TRUNCATED") = CHUNKMEND_TRUNCATED;
  m.attr("FILE_ERROR") = CHUNKMEND_FILE_ERROR;
  m.attr("WRITE_ERROR") = CHUNKMEND_WRITE_ERROR;
  m.attr("UNEXPECTED_ERROR") = CHUNKMEND_UNEXPECTED_ERROR;

  // No constructor is bound, so Python code gets a Result only from check or repair.
  py::class_<Result>(m, "Result", "What one check or repair found: the fields of chunkmend's result line, "
                                  "and the lines it prints.")
      .def_readonly("status", &Result::status, "status bits, as the exit code for this file")
      .def_readonly("kinds", &Result::kinds, "the kinds of finding, comma-separated, or 'clean'")
      .def_readonly("bad_crc", &Result::bad_crc)
      .def_readonly("bad_length", &Result::bad_length)
      .def_readonly("zlib_fixed", &Result::zlib_fixed)
      .def_readonly("dropped", &Result::dropped)
      .def_readonly("lines", &Result::lines, "the summary and ERR lines, as printed on standard output")
      .def_readonly("messages", &Result::messages, "the lines of errors=/warnings=, as on standard error")
      .def_readonly("json", &Result::json,
                    "with json=True, the file's object as --json prints it (one line), else None")
      .def(
          "record",
          [](const Result &r) -> py::object {
            // Parses again on each call, so a caller may change the dict without affecting later
            // calls.
            if (r.json.is_none()) return py::none();
            return py::module_::import("json").attr("loads")(r.json);
          },
          "the json attribute parsed into a dict, or None")
      .def_property_readonly("readable", [](const Result &r) { return (r.status & CHUNKMEND_FILE_ERROR) == 0; })
      .def("__repr__", [](const Result &r) {
        // Two hex digits at least: a status of 18 shows as 0x12, and 0 as 0x00.
        return "chunkmend.Result(status=0x" + std::string(py::str("{:02x}").format(r.status)) + ", kinds='" +
               r.kinds + "')";
      });

  m.def("check", &check, py::arg("data"), py::kw_only(), py::arg("strip") = py::none(),
        py::arg("optimize") = false, py::arg("max") = py::none(), py::arg("bit_repair") = true,
        py::arg("salvage") = false, py::arg("errors") = false, py::arg("warnings") = false,
        py::arg("name") = py::none(), py::arg("json") = false,
        "check(data, *, strip=None, optimize=False, max=None, bit_repair=True, salvage=False, errors=False, "
        "warnings=False, name=None, json=False) -> Result");
  m.def("repair", &repair, py::arg("data"), py::kw_only(), py::arg("strip") = py::none(),
        py::arg("optimize") = false, py::arg("max") = py::none(), py::arg("bit_repair") = true,
        py::arg("salvage") = false, py::arg("errors") = false, py::arg("warnings") = false,
        py::arg("name") = py::none(), py::arg("json") = false, py::arg("out") = py::none(),
        "repair(data, *, strip=None, optimize=False, max=None, bit_repair=True, salvage=False, errors=False, "
        "warnings=False, name=None, json=False, out=None) -> (bytes or None, Result)");
}
