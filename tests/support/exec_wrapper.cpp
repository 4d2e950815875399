/*
 * Decides whether a command has to start through the configured prefix and builds the argument
 * list for it. Two questions settle this: whether a prefix is set, and whether the file's ELF
 * header matches that of the running test binary. Both answers about the environment are worked
 * out on first use and kept for the life of the process. A "no" to either question leaves the
 * command as it came.
 */
#include "tests/support/exec_wrapper.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// The identifying part of an ELF header: class, byte order, machine.
struct ElfKind {
  unsigned char cls = 0, data = 0;
  // 0 stands for "not known": it is what remains when the header could not be read.
  unsigned machine = 0;
  bool operator==(const ElfKind &) const = default;
};

// Fills k only on success. A file that is missing, shorter than 20 bytes or not ELF, such as a
// script, gives false.
bool elf_kind(const char *path, ElfKind *k) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Twenty bytes reach just past e_machine. The bytes 00 08 in a big-endian file and 08 00 in a
  // little-endian one both give 8.
  unsigned char h[20];
  ssize_t n = read(fd, h, sizeof h);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof h) || memcmp(h, ELFMAG, SELFMAG) != 0) return false;
  k->cls = h[EI_CLASS];
  k->data = h[EI_DATA];
  // e_machine is a 16-bit field at offset 18 in the file's own byte order.
  k->machine = h[EI_DATA] == ELFDATA2MSB ? (h[18] << 8 | h[19]) : (h[19] << 8 | h[18]);
  return true;
}

}  // namespace

const std::vector<std::string> &exec_wrapper() {
  // Read once, so a later change of the variable has no effect.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    const char *v = getenv("ROUTER_TEST_EXEC_WRAPPER");
    std::string cur;
    // The loop also handles the closing NUL, so the last word is stored like the others. Runs of
    // blanks add no empty words, and quotes have no special meaning.
    for (const char *p = v ? v : ""; ; ++p) {
      if (*p == ' ' || *p == '\t' || *p == '\0') {
        if (!cur.empty()) w.push_back(cur);
        cur.clear();
        if (*p == '\0') break;
      } else {
        cur += *p;
      }
    }
    return w;
  }();
  return words;
}

bool is_target_program(const std::string &path) {
  // An emulator shows the emulated program as /proc/self/exe.
  static const ElfKind self = [] {
    ElfKind k;
    elf_kind("/proc/self/exe", &k);
    return k;
  }();
  ElfKind k;
  // If the test binary's own header could not be read, nothing counts as a target.
  return self.machine != 0 && elf_kind(path.c_str(), &k) && k == self;
}

std::vector<std::string> wrapped_argv(const std::vector<std::string> &argv) {
  const auto &w = exec_wrapper();
  // argv[0] is opened as a path without a PATH search, so a bare command name normally stays
  // unwrapped.
  if (w.empty() || argv.empty() || !is_target_program(argv[0])) return argv;
  std::vector<std::string> out = w;
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

int execve_wrapped(const char *path, char *const argv[], char *const envp[]) {
  const auto &w = exec_wrapper();
  if (w.empty() || !is_target_program(path)) return execve(path, argv, envp);
  std::vector<char *> av;
  for (const auto &s : w) av.push_back(const_cast<char *>(s.c_str()));
  if (argv[0] && strcmp(argv[0], path) != 0) {
    av.push_back(const_cast<char *>("-0"));
    av.push_back(argv[0]);
  }
  av.push_back(const_cast<char *>(path));
  // Starts at 1 because path already stands in for argv[0]. A null argv[0] ends the list at once,
  // so nothing beyond it is read.
  for (int i = 1; argv[0] && argv[i]; ++i) av.push_back(argv[i]);
  av.push_back(nullptr);
  // The wrapper's first word may be a bare name, hence the PATH search; path itself was added
  // unchanged.
  return execvpe(av[0], av.data(), envp);
}

std::string without_emulator_notes(const std::string &err) {
  static const char kNote[] = "qemu: uncaught target signal ";
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    // The newline belongs to its line, so a dropped note leaves no blank line. A last line without
    // one ends at err.size().
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(pos, sizeof kNote - 1, kNote) != 0) out.append(err, pos, end - pos);
    pos = end;
  }
  return out;
}

}  // namespace testsupport
