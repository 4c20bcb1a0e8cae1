/*
 * Collects what a run learns about one file in a JSON object and writes it as a single line.
 * json_open creates the object, the calls in between set fields or append to its three arrays, and
 * json_close adds the totals, writes the line and frees the object. json_unread does the whole job
 * in one call for a file that has no handle. The functions that take a handle ignore a null one,
 * so callers need not test what json_open gave them. Keys come out in the order they are first
 * set, so moving an assignment changes the output.
 */
#include "report/json.h"

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace chunkmend {

// The header only declares this type, so callers hold a bare pointer and need not include the JSON
// library.
struct json_file {
  nlohmann::ordered_json object;
};

namespace {

using json = nlohmann::ordered_json;

// Takes the bytes from the most significant down: 0x49444154 gives "IDAT". The shifted value is
// not masked because type_char looks at its low six bits only.
std::string type_text(std::uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += type_char(type >> shift);
  return text;
}

// Decodes each sequence to its code point, since the ranges checked at the end need the value: e2
// 82 ac gives 2, then 0x82, then 0x20ac. The lead bytes c0, c1 and f5 to ff are refused at once.
bool valid_utf8(const char *text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != 0) {
    unsigned c = *p, extra;
    std::uint32_t code;
    if (c < 0x80) extra = 0, code = c;
    else if (c >= 0xc2 && c <= 0xdf) extra = 1, code = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) extra = 2, code = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) extra = 3, code = c & 0x07;
    else return false;
    ++p;
    for (unsigned i = 0; i < extra; ++i, ++p) {
      // The terminating zero fails this test too, so a sequence cut short at the end of the text
      // is never read past.
      if ((*p & 0xc0) != 0x80) return false;
      code = (code << 6) | (*p & 0x3fU);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
      return false;
  }
  return true;
}

// A name as a string; one that is not UTF-8 also as its bytes in hexadecimal,
// the string then holding U+FFFD for each byte that is not.
void put_name(json &object, const char *key, const char *name) {
  // The key is still written, with the value null, so every object has "file" and "out".
  if (name == nullptr) {
    object[key] = nullptr;
    return;
  }
  object[key] = name;
  // The raw bytes are already stored; write_line replaces the bad ones when it prints. The
  // hexadecimal copy is what keeps the exact name.
  if (valid_utf8(name)) return;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char *p = name; *p != '\0'; ++p) {
    // Where char is signed, a byte such as 0xe9 would be negative and index outside the digits;
    // unsigned it gives "e9".
    auto c = static_cast<unsigned char>(*p);
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  object[std::string(key) + "_hex"] = hex;
}

// Lists the names from the lowest bit up: 0x0a gives "crc_error" and "truncated". Status 0 gives
// an empty array, not null, because the list starts as an array.
json status_bits(std::int32_t status) {
  static const struct {
    std::int32_t bit;
    const char *name;
  } bits[] = {{TOO_FAR_BACK, "too_far_back"}, {CRC_ERROR, "crc_error"},   {STREAM_ERROR, "stream_error"},
              {TRUNCATED, "truncated"},       {FILE_ERROR, "file_error"}, {WRITE_ERROR, "write_error"},
              {UNEXPECTED_ERROR, "unexpected_error"}};
  json names = json::array();
  for (const auto &b : bits)
    if (status & b.bit) names.push_back(b.name);
  return names;
}

// Splits the comma-separated text of findings_kinds into an array. For "a,b" the first turn takes
// one character and steps over two, the second takes one and stops on the terminator; empty text
// gives an empty array.
json kinds_of(const struct findings *found, std::int32_t status) {
  char kinds[FINDINGS_KINDS_MAX + 1];
  findings_kinds(found, status, kinds);
  json list = json::array();
  for (const char *k = kinds; *k != '\0';) {
    const char *end = std::strchr(k, ',');
    std::size_t n = end != nullptr ? static_cast<std::size_t>(end - k) : std::strlen(k);
    list.push_back(std::string(k, n));
    k += n + (end != nullptr ? 1 : 0);
  }
  return list;
}

// Shared by json_open and json_unread, so both kinds of object begin with the same keys in the
// same order.
json new_object(const char *file_name, const char *out_name) {
  json object;
  object["version"] = JSON_VERSION;
  put_name(object, "file", file_name);
  put_name(object, "out", out_name);
  return object;
}

void write_line(const json &object, std::FILE *stream) {
  // Indent -1 keeps the object on one line, and newlines inside strings are escaped. Without the
  // replace handler, dump would throw on a name or message that is not UTF-8.
  std::string line = object.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  // line_end is not used here, so a failed write has to be noted separately, and at once, while
  // errno still belongs to it.
  if (stream == stdout) stdout_check();
}

const char *kind_word(int kind) {
  switch (kind) {
    case KIND_WARNING: return "warning";
    case 0: return "message";
    default: return "error";
  }
}

} // namespace

// Every entry point catches: the callers are C callbacks of the decoder,
// through which no exception may pass. An object that could not be added to
// is written as far as it got.
struct json_file *json_open(const char *file_name, const char *out_name) {
  try {
    auto *json = new json_file;
    json->object = new_object(file_name, out_name);
    // Before :: only types and namespaces are looked up, so json still means the alias here
    // despite the local pointer of that name. The arrays are set now so that a file with nothing
    // to report shows them empty.
    json->object["streams"] = json::array();
    json->object["findings"] = json::array();
    json->object["messages"] = json::array();
    return json;
  } catch (...) {
    return nullptr;
  }
}

void json_image(struct json_file *j, std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type,
                int interlace) {
  if (j == nullptr) return;
  try {
    j->object["image"] = {{"width", width},
                          {"height", height},
                          {"bit_depth", bit_depth},
                          {"colour_type", colour_type},
                          {"interlace", interlace}};
  } catch (...) {
  }
}

void json_stream(struct json_file *j, const struct json_stream_fields *s) {
  if (j == nullptr) return;
  try {
    json entry = {{"chunk", type_text(s->type)}, {"reason", s->reason}, {"level", s->level},
                  {"file_bits", s->file_bits}};
    // Below 16 the stream was decoded and has both counts; otherwise the zlib code and message
    // take the place of "ok_bits" and "uncompressed".
    if (s->ok_bits < 16) {
      entry["ok_bits"] = s->ok_bits;
      // A nonzero high part means 2^64 or more, so the count is held at 18446744073709551615.
      entry["compressed"] = s->compressed_high != 0 ? UINT64_MAX : s->compressed;
      entry["uncompressed"] = s->uncompressed_high != 0 ? UINT64_MAX : s->uncompressed;
    } else {
      entry["zlib_rc"] = s->zlib_rc;
      entry["compressed"] = s->compressed_high != 0 ? UINT64_MAX : s->compressed;
      entry["message"] = s->message;
    }
    // The entry is appended only once complete, so an exception while building it leaves no
    // partial entry in the array.
    j->object["streams"].push_back(std::move(entry));
  } catch (...) {
  }
}

void json_finding(struct json_file *j, const char *what, std::uint32_t type, std::uint64_t offset, const char *why,
                  const char *name1, std::int64_t value1, const char *name2, std::int64_t value2) {
  if (j == nullptr) return;
  try {
    // Both arms are made json because the conditional needs one common type. Type 0 reads
    // "signature" here, null in json_message and "HEAD" in json_err.
    json entry = {{"what", what}, {"chunk", type != 0 ? json(type_text(type)) : json("signature")}, {"offset", offset}};
    if (why != nullptr) entry["why"] = why;
    // The caller's name becomes the key, so one equal to a key set above would replace that value.
    if (name1 != nullptr) entry[name1] = value1;
    if (name2 != nullptr) entry[name2] = value2;
    j->object["findings"].push_back(std::move(entry));
  } catch (...) {
  }
}

// Adds to the same "findings" array as json_finding, with the chunk fixed as IDAT. When `whole` is
// true, `pass`, `rows` and `height` are ignored.
void json_salvaged(struct json_file *j, std::uint64_t offset, bool whole, unsigned pass, std::uint64_t rows,
                   std::uint64_t height) {
  if (j == nullptr) return;
  try {
    json entry = {{"what", "salvaged"}, {"chunk", "IDAT"}, {"offset", offset}};
    if (whole) {
      entry["why"] = "trailer";
    } else {
      entry["why"] = "image_data";
      if (pass > 0) entry["pass"] = pass;
      entry["rows"] = rows;
      entry["height"] = height;
    }
    j->object["findings"].push_back(std::move(entry));
  } catch (...) {
  }
}

void json_message(struct json_file *j, int kind, std::uint32_t type, const char *text) {
  if (j == nullptr) return;
  try {
    json entry = {{"kind", kind_word(kind)}, {"chunk", type != 0 ? json(type_text(type)) : json(nullptr)},
                  {"text", text}};
    j->object["messages"].push_back(std::move(entry));
  } catch (...) {
  }
}

void json_err(struct json_file *j, const struct report_subject *subject, int kind, std::uint32_t type,
              const char *message) {
  if (j == nullptr) return;
  try {
    // Assigned, not appended: a second call replaces the first. Both error texts are present even
    // for error number 0, as on the ERR line, whereas json_close leaves out a zero one.
    j->object["err"] = {{"chunk", type != 0 ? json(type_text(type)) : json("HEAD")},
                        {"status", subject->status_code},
                        {"code", strcode(kind)},
                        {"read_error", std::strerror(subject->read_errno)},
                        {"write_error", std::strerror(subject->write_errno)},
                        {"message", message}};
  } catch (...) {
  }
}

void json_close(struct json_file *j, std::int32_t status, const struct findings *found, bool written,
                std::int32_t read_errno, std::int32_t write_errno, std::FILE *stream) {
  if (j == nullptr) return;
  try {
    json &o = j->object;
    o["written"] = written;
    o["status"] = status;
    o["status_bits"] = status_bits(status);
    o["kinds"] = kinds_of(found, status);
    o["counts"] = {{"bad_crc", found->bad_crc},       {"bits_restored", found->bits_restored},
                   {"bad_length", found->bad_length}, {"zlib_fixed", found->zlib_fixed},
                   {"dropped", found->dropped},       {"salvaged", found->salvaged}};
    if (read_errno != 0) o["read_error"] = std::strerror(read_errno);
    if (write_errno != 0) o["write_error"] = std::strerror(write_errno);
    write_line(o, stream);
  } catch (...) {
  }
  // Outside the try, so the object is freed even when building or writing the line threw. The
  // handle must not be used after this.
  delete j;
}

void json_unread(const char *file_name, const char *out_name, std::int32_t status, const char *why,
                 std::FILE *stream) {
  try {
    // Sets the same keys, in the same order, as json_open followed by json_close, so readers need
    // no special case for an unread file.
    json o = new_object(file_name, out_name);
    struct findings none;
    findings_init(&none);
    o["streams"] = json::array();
    o["findings"] = json::array();
    // The outer braces are the list of elements, the next pair the one object in it, and the
    // innermost its key and value pairs.
    o["messages"] = json::array({{{"kind", "error"}, {"chunk", nullptr}, {"text", why}}});
    o["written"] = false;
    o["status"] = status;
    o["status_bits"] = status_bits(status);
    o["kinds"] = kinds_of(&none, status);
    o["counts"] = {{"bad_crc", 0},    {"bits_restored", 0}, {"bad_length", 0},
                   {"zlib_fixed", 0}, {"dropped", 0},       {"salvaged", 0}};
    write_line(o, stream);
  } catch (...) {
  }
}

} // namespace chunkmend
