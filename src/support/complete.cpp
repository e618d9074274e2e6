#include "support/complete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace pv {

namespace {

struct dir_closer {
  void operator()(DIR* d) const { closedir(d); }
};

struct match {
  std::string name;
  unsigned char type;  // d_type, DT_UNKNOWN when it must be asked
};

// A link, or an entry of a file system that gives no type, is a folder when
// what it names is one; stat opens nothing.
bool is_folder(DIR* d, const match& m) {
  if (m.type == DT_DIR) return true;
  if (m.type != DT_LNK && m.type != DT_UNKNOWN) return false;
  struct stat st;
  return fstatat(dirfd(d), m.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

size_t shared_length(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

name_completion complete_name(std::string_view typed, size_t keep) {
  name_completion out;
  size_t slash = typed.rfind('/');
  std::string folder =
      slash == std::string_view::npos ? "." : std::string(typed.substr(0, slash + 1));
  std::string_view part = slash == std::string_view::npos ? typed : typed.substr(slash + 1);
  std::string_view head = typed.substr(0, typed.size() - part.size());

  std::unique_ptr<DIR, dir_closer> d(opendir(folder.c_str()));
  if (!d) return out;
  // Only the first few matches are kept, whatever the folder holds.
  std::vector<match> kept;
  std::string shared;
  bool hidden = !part.empty() && part[0] == '.';
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d.get());
    if (!e) break;
    std::string_view name = e->d_name;
    if (name.substr(0, part.size()) != part) continue;
    if (name[0] == '.' && !hidden) continue;
    if (out.count++ == 0)
      shared = name;
    else
      shared.resize(shared_length(shared, name));
    auto at = std::lower_bound(kept.begin(), kept.end(), name,
                               [](const match& m, std::string_view n) { return m.name < n; });
    if (size_t(at - kept.begin()) >= std::max<size_t>(keep, 1)) continue;
    kept.insert(at, match{std::string(name), e->d_type});
    if (kept.size() > std::max<size_t>(keep, 1)) kept.pop_back();
  }
  // A listing broken off says nothing sure of what matches.
  if (errno != 0) return name_completion{};
  if (out.count == 0) return out;
  out.completed = std::string(head) + shared;
  if (out.count == 1 && is_folder(d.get(), kept[0])) out.completed += '/';
  for (size_t i = 0; i < kept.size() && i < keep; ++i)
    out.first.push_back(kept[i].name + (is_folder(d.get(), kept[i]) ? "/" : ""));
  return out;
}

}  // namespace pv
