/*
 * Carries out the nvram verbs that list, compare, revert and copy whole values. nvram_extra_verbs
 * picks the verb from the arguments and returns an exit status, or kNvramNotMine so that main can
 * go on to its remaining verbs. The running store and the flash image are both read into
 * NvramPairs, which lets changes compare them key by key. Text for stdout is built in full before
 * it is written, so a failed read prints nothing there.
 */
#include "tools/nvram_verbs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/nvram.h"
#include "platform/raw_io.h"
#include "tools/json.h"

namespace {

// A value in one line, unambiguously: backslash, newline and other control
// bytes escaped (\\, \n, \t, \xNN).
std::string one_line(std::string_view v) {
  std::string out;
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The backslash must be escaped too: a real newline gives \n, while a backslash followed by
    // the letter n gives \\n, and the two stay distinct.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += ch;
    }
  }
  return out;
}

bool write_out(int fd, std::string_view s) { return write_all(fd, s.data(), s.size()); }

int show(const char *prefix, bool json) {
  NvramPairs pairs;
  if (!nvram_running_pairs(&pairs)) {
    fputs("nvram: cannot read the store\n", stderr);
    return 1;
  }
  std::string out = json ? "{" : "";
  bool first = true;
  for (const auto &[k, v] : pairs) {
    // compare stops at the end of a short key, so a key shorter than the prefix is simply unequal.
    if (prefix && k.compare(0, strlen(prefix), prefix) != 0) continue;
    if (json) {
      out += first ? "\n  " : ",\n  ";
      out += json_bytes(k) + ": " + json_bytes(v);
    } else {
      out += k + "=" + v + "\n";
    }
    first = false;
  }
  // first is still true when no key matched, which gives {} without a blank line.
  if (json) out += first ? "}\n" : "\n}\n";
  return write_out(1, out) ? 0 : 1;
}

int changes() {
  NvramPairs run, flash;
  std::string why;
  if (!nvram_running_pairs(&run)) {
    fputs("nvram: cannot read the store\n", stderr);
    return 1;
  }
  // Only a negative result is an error. With no image the result is 0 and flash stays empty, so
  // the running keys are listed as added.
  if (nvram_flash_pairs(&flash, &why) < 0) {
    fprintf(stderr, "nvram: cannot read the flash image: %s\n", why.c_str());
    return 1;
  }
  std::map<std::string, std::string> old(flash.begin(), flash.end());
  std::string out;
  for (const auto &[k, v] : run) {
    auto it = old.find(k);
    if (it == old.end()) {
      out += "added " + k + "=" + one_line(v) + "\n";
      continue;
    }
    if (it->second != v) out += "changed " + k + "=" + one_line(v) + " (flash: " + one_line(it->second) + ")\n";
    // Keys met in the running store leave the map, so what remains after the loop was removed
    // since the flash image.
    old.erase(it);
  }
  for (const auto &[k, v] : old) out += "removed " + k + " (flash: " + one_line(v) + ")\n";
  return write_out(1, out) ? 0 : 1;
}

int revert() {
  NvramPairs flash;
  std::string why;
  int r = nvram_flash_pairs(&flash, &why);
  if (r == 0) {
    fputs("nvram: no flash image: nothing to revert to\n", stderr);
    return 1;
  }
  if (r < 0) {
    fprintf(stderr, "nvram: cannot read the flash image: %s\n", why.c_str());
    return 1;
  }
  // The decoding above serves as a check: an image that is absent or does not decode is refused
  // before the running store is touched.
  if (nvram_restore(nvram_flash_image().c_str()) != 0) {
    fputs("nvram: revert failed\n", stderr);
    return 1;
  }
  return 0;
}

// The operator's own file (a path as given, not under the sandbox root).
int setfile(const char *key, const char *file) {
  std::optional<std::string> data;
  if (strcmp(file, "-") == 0) {
    std::string s;
    if (read_all(0, &s)) data = s;
  } else {
    data = read_whole(file);
  }
  if (!data) {
    fprintf(stderr, "nvram: cannot read %s\n", file);
    return 1;
  }
  if (data->find('\0') != std::string::npos) {
    fprintf(stderr, "nvram: %s holds a NUL byte, which a value cannot\n", file);
    return 1;
  }
  // c_str() ends at the first NUL, so without the check above the value would be cut short there.
  if (nvram_set(key, data->c_str()) != 0) {
    fprintf(stderr, "nvram: cannot set \"%s\"\n", key);
    return 1;
  }
  return 0;
}

int getfile(const char *key, const char *file) {
  const char *v = nullptr;
  if (nvram_lookup(key, &v) < 0) {
    fprintf(stderr, "nvram: cannot read the store: %s\n", nvram_last_error());
    return 1;
  }
  // Unlike get, which prints an empty line, an unset key is an error here and no file is made.
  if (!v) {
    fprintf(stderr, "nvram: \"%s\" is not set\n", key);
    return 1;
  }
  if (strcmp(file, "-") == 0) return write_out(1, v) ? 0 : 1;
  // Values are often keys and certificates: owner only.
  std::string tmp = std::string(file) + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0 && write_out(fd, v);
  if (fd >= 0 && close(fd) != 0) ok = false;
  // The rename comes last and only after a complete write and close, so a failure leaves the old
  // file as it was.
  if (!ok || rename(tmp.c_str(), file) != 0) {
    unlink(tmp.c_str());
    fprintf(stderr, "nvram: cannot write %s\n", file);
    return 1;
  }
  return 0;
}

}  // namespace

bool nvram_running_pairs(NvramPairs *out) {
  out->clear();
  std::string buf;
  // The store may grow between nvram_size and nvram_getall: retry.
  for (int attempt = 0; attempt < 5; attempt++) {
    buf.assign(size_t(nvram_size()) + 4096, '\0');
    if (nvram_getall(buf.data(), int(buf.size())) != 0) continue;
    // The buffer holds NUL-terminated strings and ends at an empty one. Splitting at the first '='
    // keeps later ones in the value: a=b=c gives key a, value b=c.
    for (const char *p = buf.data(); *p; p += strlen(p) + 1) {
      const char *eq = strchr(p, '=');  // keys hold no '='
      if (eq) out->emplace_back(std::string(p, size_t(eq - p)), std::string(eq + 1));
    }
    return true;
  }
  return false;
}

// Returns 1 with the pairs, 0 when there is no image, and a negative value with the reason in why.
int nvram_flash_pairs(NvramPairs *out, std::string *why) {
  out->clear();
  std::string data;
  int r = nvram_image_read_file(nvram_flash_image(), &data, why);
  if (r <= 0) return r;
  return nvram_image_decode(data, out, why) ? 1 : -1;
}

int nvram_extra_verbs(int argc, char **argv) {
  if (argc < 2) return kNvramNotMine;
  std::string verb = argv[1];
  if (verb == "show" && argc >= 3 && argc <= 4) {
    const char *prefix = nullptr;
    bool json = false;
    // --json may stand before or after the prefix; a second --json or a second prefix is turned
    // down, and main then prints the usage.
    for (int i = 2; i < argc; i++) {
      if (strcmp(argv[i], "--json") == 0 && !json) json = true;
      else if (!prefix && strcmp(argv[i], "--json") != 0) prefix = argv[i];
      else return kNvramNotMine;
    }
    return show(prefix, json);
  }
  if (verb == "changes" && argc == 2) return changes();
  if (verb == "revert" && argc == 2) return revert();
  if (verb == "setfile" && argc == 4) return setfile(argv[2], argv[3]);
  if (verb == "getfile" && argc == 4) return getfile(argv[2], argv[3]);
  return kNvramNotMine;
}
