#include "support/util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "support/base.h"
#include "support/state.h"

namespace pv {

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

size_t hash_nocase(std::string_view s) {
  // FNV-1a over the folded bytes, so that names equal but for case meet.
  size_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(ascii_lower(c));
    h *= 1099511628211ull;
  }
  return h;
}

namespace {

void to_upper(std::string& text) {
  for (char& c : text) c = ascii_upper(c);
}

std::string without_dot(const std::string& extension) {
  return !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
}

}  // namespace

// The four parts joined in order give the name back: C:\D\F.TXT splits into C:, \D\, F and .TXT.
name_parts split_name(const std::string& name) {
  name_parts parts;
  size_t pos = 0;
  if (name.size() >= 2 && name[1] == ':') {
    parts.drive = name.substr(0, 2);
    pos = 2;
  }
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos && slash >= pos) {
    parts.dir = name.substr(pos, slash + 1 - pos);
    pos = slash + 1;
  }
  size_t dot = name.rfind('.');
  // A dot before pos belongs to a directory: d.x/f has the base f and no extension.
  if (dot != std::string::npos && dot >= pos) {
    parts.base = name.substr(pos, dot - pos);
    parts.ext = name.substr(dot);
  } else {
    parts.base = name.substr(pos);
  }
  return parts;
}

size_t trim_trailing_blanks(std::string& text) {
  size_t end = text.find_last_not_of(' ');
  // Empty text or text of blanks alone gives npos and is erased from 0.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text.size();
}

void add_default_extension(std::string& name, const std::string& extension) {
  name_parts p = split_name(name);
  std::string own = without_dot(p.ext);
  trim_trailing_blanks(p.base);
  trim_trailing_blanks(own);
  // A bare final dot counts as no extension, so "a." with BCF becomes A.BCF.
  name = p.drive + p.dir + p.base + "." + (own.empty() ? without_dot(extension) : own);
  to_upper(name);
}

void set_extension(std::string& name, const std::string& extension) {
  // Built here rather than through add_default_extension of the name without
  // its extension: that would take a.b.c's inner ".b" for the extension.
  name_parts p = split_name(name);
  trim_trailing_blanks(p.base);
  name = p.drive + p.dir + p.base + "." + without_dot(extension);
  to_upper(name);
}

void set_search_dir(const std::string& dir) {
  the<file_name_state>().search_dir = dir;
}

const std::string& search_dir() {
  return the<file_name_state>().search_dir;
}

std::string search_attempt(const std::string& name, const std::string& default_ext, int step) {
  name_parts p = split_name(name);
  switch (step) {
    case 1:
      return name;
    case 2:
      // The dot is added here, so default_ext has to come without one; a.txt with BCF gives a.BCF.
      return p.drive + p.dir + p.base + "." + default_ext;
    case 3:
      return p.base + p.ext;
    case 4:
      return p.base + "." + default_ext;
    case 5:
      return the<file_name_state>().search_dir + "/" + p.base + p.ext;
    case 6:
      return the<file_name_state>().search_dir + "/" + p.base + "." + default_ext;
  }
  return std::string();
}

std::unique_ptr<in_file> open_search(const std::string& name, const std::string& default_ext,
                                     std::string& found, file_error* why) {
  // The most telling failure: a file that is there and will not open says
  // more than the names that are not there.
  file_error best{ENOENT};
  for (int step = 1; step <= 6; ++step) {
    found = search_attempt(name, default_ext, step);
    file_error e;
    if (auto f = in_file::open(found, &e)) return f;
    bool missing = !e.not_plain && (e.err == ENOENT || e.err == ENOTDIR);
    if (!missing && best.err == ENOENT && !best.not_plain) best = e;
  }
  if (why) *why = best;
  return nullptr;
}

std::unique_ptr<in_file> fopen_search(const std::string& name, const std::string& default_ext,
                                      std::string& found, const char* /*mode*/, file_error* why) {
  return open_search(name, default_ext, found, why);
}

namespace {

// All of a name up to its last separator, or the current folder.
std::string folder_of(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace

bool in_named_folder(const std::string& name, const std::string& found) {
  // Compared as files, so that "./", "sub/.." or a link to the folder count
  // as the folder they lead to.
  struct stat named, got;
  return ::stat(resolve_name(folder_of(name)).c_str(), &named) == 0 &&
         ::stat(resolve_name(folder_of(found)).c_str(), &got) == 0 && named.st_dev == got.st_dev &&
         named.st_ino == got.st_ino;
}

std::unique_ptr<out_file> create_file(const std::string& name, file_error* why) {
  return out_file::create(name, why);
}

}  // namespace pv
