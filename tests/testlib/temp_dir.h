// A scratch directory for file tests, and a way to lose root's privileges
// for the cases that only permission bits decide.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace pv::testing {

inline std::string read_file(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::filesystem::path& name, const std::string& content) {
  std::ofstream(name, std::ios::binary) << content;
}
// The names in a directory.
inline std::set<std::string> entries_of(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// Made at once; gone, with all it holds, at the end of its scope. The one
// way tests, fuzz targets and benchmarks make a folder of their own, so it
// uses no gtest: when the folder cannot be made, it says why and aborts.
class temp_dir {
 public:
  struct options {
    std::string base = "/tmp";
    std::string prefix = "palvane-test";  // the name before its random part
  };
  temp_dir() : temp_dir(options{}) {}
  explicit temp_dir(const options& o) {
    std::string tmpl = o.base + "/" + o.prefix + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::fprintf(stderr, "cannot make a folder in %s: %s\n", o.base.c_str(),
                   std::strerror(errno));
      std::abort();
    }
    path_ = tmpl;
    // Searchable by the unprivileged user of as_unprivileged.
    ::chmod(path_.c_str(), 0755);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Folders a test made unreadable would keep their entries.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& content) const {
    write_file(*this / name, content);
  }
  std::string read(const std::string& name) const { return read_file(*this / name); }
  void make_dir(const std::string& name) const {
    std::filesystem::create_directories(*this / name);
  }
  // The names in a directory of it ("" for itself).
  std::set<std::string> entries(const std::string& dir = "") const {
    return entries_of(dir.empty() ? path_ : *this / dir);
  }

 private:
  std::string path_;
};

// Root passes every permission check, so root runs such a case as "nobody"
// with root kept as the saved ids, and returns to root at the end of scope.
class as_unprivileged {
 public:
  as_unprivileged() {
    if (::geteuid() != 0) {
      ok_ = true;
      return;
    }
    dropped_ = ::setresgid(65534, 65534, 0) == 0 && ::setresuid(65534, 65534, 0) == 0;
    ok_ = dropped_;
    if (!dropped_) restore();
  }
  ~as_unprivileged() {
    if (dropped_) restore();
  }
  bool ok() const { return ok_; }

 private:
  static void restore() {
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) std::abort();
  }
  bool ok_ = false;
  bool dropped_ = false;
};

}  // namespace pv::testing
