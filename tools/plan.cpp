// routerctl plan NAME ACTION [ARGS...]: what `service NAME ACTION` would do
// now, without doing it. A temporary sandbox root is seeded from the live
// router (the running store, the interfaces under /sys/class/net, the
// process names, the files under /tmp and the pid files of /var/run, the
// board and the flash image); the real dispatcher runs there; the journal
// of its effects, the settings it would change and a unified diff of every
// file it would write against the file in force are printed. The router
// itself is only read.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/nvram_image.h"
#include "platform/raw_io.h"
#include "platform/run_in_root.h"
#include "platform/sandbox.h"
#include "platform/service_record.h"
#include "platform/utils.h"
#include "service/service.h"
#include "tools/nvram_verbs.h"
#include "tools/routerctl.h"
#include "tools/udiff.h"

namespace {

// Seconds allowed for the service's own run in the sandbox; the later store dump has a separate
// limit of 30.
constexpr int kRunTimeout = 120;
constexpr size_t kMaxCopy = 16u << 20;  // larger files under /tmp are not copied

// Paths are kept as the router sees them, starting with a slash, so the sandbox file is simply
// root + path. After the run, a file found under root but in neither seeded nor skipped counts as
// written by the run.
struct Plan {
  std::string root;                             // the plan's sandbox root
  std::map<std::string, uint64_t> seeded;       // absolute path -> digest of what was copied
  std::set<std::string> skipped;                // too large to copy
  std::string flash;                            // the flash image path, unmapped
};

// Used to tell an untouched copy from one the run rewrote. Symbolic links are digested as "->"
// plus their target, the same text content_of returns for them.
uint64_t digest(std::string_view s) { return nvram_fnv1a64(s); }

// Makes the missing parent directories first. O_NOFOLLOW makes the open fail when the last
// component is a symbolic link, so a copied link is not written through to its target. The mode
// applies only when the file is created, less the umask. A failed close counts as a failed write.
bool put(const std::string &path, std::string_view content, mode_t mode = 0644) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) mkdir_p(path.substr(0, slash));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  bool ok = write_all(fd, content.data(), content.size());
  return close(fd) == 0 && ok;
}

// A directory that is missing or cannot be opened gives an empty list, so callers need no test of
// their own. The order is whatever readdir yields; walk_written sorts for that reason.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.emplace_back(e->d_name);
    closedir(d);
  }
  return out;
}

// A missing file becomes the empty string, and "1500\n" becomes "1500". Only blanks and newlines
// at the end are removed.
std::string trimmed(std::optional<std::string> s) {
  std::string v = s.value_or("");
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

// The live router's path of abs (under its root in sandbox mode).
std::string live(const std::string &abs) { return root_path(abs); }
std::string in_plan(const Plan &p, const std::string &abs) { return p.root + abs; }

// Copies the live file abs into the plan (and remembers what it held).
void copy_file(Plan &p, const std::string &abs, mode_t mode = 0644) {
  // Asking for one byte beyond the limit separates a file of exactly 16777216 bytes, which is
  // copied, from a longer one, which goes into skipped and is named at the end of the report.
  std::optional<std::string> data = read_whole(live(abs), kMaxCopy + 1);
  if (!data) return;
  if (data->size() > kMaxCopy) {
    p.skipped.insert(abs);
    return;
  }
  // The digest is recorded only after a complete write, under the router's path rather than the
  // sandbox's.
  if (put(in_plan(p, abs), *data, mode)) p.seeded[abs] = digest(*data);
}

// The files under the live /tmp, without the store, the sandbox journal,
// the dispatcher's records and the plan's own root.
void copy_tree(Plan &p, const std::string &abs, const std::string &plan_real) {
  std::string from = live(abs);
  if (from == plan_real) return;
  for (const std::string &name : entries(from)) {
    std::string a = abs + "/" + name;
    if (a == "/tmp/nvram" || a == "/tmp/.sandbox" || a == kServiceRecordDir) continue;
    std::string f = live(a);
    // The plan's root is made under /tmp unless TMPDIR says otherwise, so it can turn up in the
    // tree being copied. Without this test the walk would descend into the copy it is itself
    // growing.
    if (f == plan_real) continue;
    struct stat st;
    if (lstat(f.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Directories are made even when empty and keep their mode, but get no entry in seeded: the
      // report compares only files and links.
      mkdir_p(in_plan(p, a), st.st_mode & 07777);
      copy_tree(p, a, plan_real);
    } else if (S_ISREG(st.st_mode)) {
      copy_file(p, a, st.st_mode & 07777);
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t n = readlink(f.c_str(), buf, sizeof buf);
      // A result that fills the whole buffer may have been cut short, so such a link is left out
      // rather than copied with a wrong target.
      if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) continue;
      std::string target(buf, static_cast<size_t>(n));
      std::string to = in_plan(p, a);
      mkdir_p(to.substr(0, to.rfind('/')));
      // The target is copied as written, without resolving it, so a dangling link stays dangling.
      if (symlink(target.c_str(), to.c_str()) == 0) p.seeded[a] = digest("->" + target);
    }
  }
}

// The interfaces as the sandbox keeps them: address, mtu, flags,
// operstate, the IPv4 address ("inet"), bridges and their ports.
void seed_interfaces(Plan &p) {
  std::string net = "/sys/class/net";
  std::vector<std::string> names = entries(live(net));
  for (const std::string &n : names) {
    if (!valid_ifname(n)) continue;
    std::string src = live(net + "/" + n), dst = in_plan(p, net + "/" + n);
    mkdir_p(dst);
    // An attribute that cannot be read still gives a file, holding just a newline.
    for (const char *f : {"address", "mtu", "flags", "operstate"})
      put(dst + "/" + f, trimmed(read_whole(src + "/" + f, 256)) + "\n");
    // The address is asked of the live system, since this runs in the planning process before
    // anything is started in the sandbox. An interface without an address gets no inet file.
    std::string addr = getifaddr(n.c_str());
    if (!addr.empty()) put(dst + "/inet", addr + " " + getifnetmask(n.c_str()) + "\n");
  }
  // Bridges are found in a second pass by their "bridge" subdirectory; other interfaces are passed
  // over.
  for (const std::string &br : names) {
    std::string src = live(net + "/" + br);
    struct stat st;
    if (stat((src + "/bridge").c_str(), &st) != 0) continue;
    std::string dst = in_plan(p, net + "/" + br);
    mkdir_p(dst + "/bridge");
    mkdir_p(dst + "/brif");
    for (const char *f : {"stp_state", "max_age", "forward_delay", "priority"})
      put(dst + "/bridge/" + f, trimmed(read_whole(src + "/bridge/" + f, 64)) + "\n");
    for (const std::string &port : entries(src + "/brif")) {
      if (!valid_ifname(port)) continue;
      std::string pd = in_plan(p, net + "/" + port);
      mkdir_p(pd + "/brport");
      for (const char *f : {"priority", "path_cost", "hairpin_mode", "state"})
        put(pd + "/brport/" + f,
            trimmed(read_whole(live(net + "/" + port + "/brport/" + f), 64)) + "\n");
      // The three links are relative, so they resolve inside the plan's root. For port eth1 of
      // br0, eth1/brport/bridge points to ../../br0, eth1/master to ../br0, and br0/brif/eth1 to
      // ../../eth1/brport.
      symlink(("../../" + br).c_str(), (pd + "/brport/bridge").c_str());
      symlink(("../" + br).c_str(), (pd + "/master").c_str());
      symlink(("../../" + port + "/brport").c_str(), (dst + "/brif/" + port).c_str());
    }
  }
}

// The process table: a live sandbox's own table, or the names of the real
// processes (the comm and, where it differs, the base name of argv[0], as
// pidof matches them).
void seed_processes(Plan &p) {
  std::string sb = p.root + "/.sandbox";
  mkdir_p(sb);
  // When the router is itself a sandbox, its tables are copied as they are and /proc is not
  // consulted, because the host's processes are not that router's. A table that is absent there
  // stays absent here.
  if (sandbox_mode()) {
    for (const char *f : {"procs", "stubborn", "fail", "xtables", "modules"}) {
      std::optional<std::string> d = read_whole(sandbox_root() + "/.sandbox/" + f);
      if (d) put(sb + "/" + f, *d);
    }
    return;
  }
  std::string table;
  int self = getpid();
  for (const std::string &e : entries("/proc")) {
    char *end;
    long pid = strtol(e.c_str(), &end, 10);
    // Skips entries of /proc that are not process numbers, and the planning process itself, which
    // would otherwise appear in the table as a running program.
    if (*end || pid <= 0 || pid == self) continue;
    std::string stat = read_whole("/proc/" + e + "/stat", 4096).value_or("");
    // The command name stands in parentheses and may itself contain parentheses or blanks, hence
    // the first "(" and the last ")". In "12 (a) b) S 1" the name is "a) b" and the state letter
    // is two characters after the last ")".
    size_t o = stat.find('('), c = stat.rfind(')');
    if (o == std::string::npos || c == std::string::npos || c < o) continue;
    // Z is a zombie and X a dead process: both still have an entry but no longer run.
    if (c + 2 < stat.size() && (stat[c + 2] == 'Z' || stat[c + 2] == 'X')) continue;
    std::string cmd = read_whole("/proc/" + e + "/cmdline", 4096).value_or("");
    std::string argv0 = cmd.substr(0, cmd.find('\0'));
    if (argv0.empty()) continue;  // kernel threads
    std::string comm = stat.substr(o + 1, c - o - 1);
    // The kernel cuts comm to 15 bytes, so a longer program name is found only through argv[0].
    // "/usr/sbin/pppd" gives "pppd"; without a slash, rfind returns npos, npos + 1 is 0 and the
    // whole word is kept.
    std::string base = argv0.substr(argv0.rfind('/') + 1);
    std::vector<std::string> names = {comm};
    if (base != comm) names.push_back(base);
    // Each table line is a name, a blank and the process number, so a name containing a blank, tab
    // or newline is left out. One process can give two lines.
    for (const std::string &n : names)
      if (!n.empty() && n.find_first_of(" \t\n") == std::string::npos) table += n + " " + e + "\n";
  }
  put(sb + "/procs", table);
  // The backend and extensions the firewall found on the running iptables.
  std::string xt;
  // Only lines of two words count. "backend:iptables-restore nf_tables" gives "nf_tables",
  // "conntrack 1" gives "conntrack", and "conntrack 0" gives nothing.
  for (const std::string &line : split_words(read_whole("/tmp/.ipt.xtables").value_or(""), "\n")) {
    std::vector<std::string> w = split_words(line);
    if (w.size() != 2) continue;
    if (w[0] == "backend:iptables-restore" && w[1] == "nf_tables") xt += "nf_tables\n";
    else if (w[0].find(':') == std::string::npos && w[1] == "1") xt += w[0] + "\n";
  }
  put(sb + "/xtables", xt);
}

// The reverse of live(): with a sandbox root of /srv/box, "/srv/box/dev/x" becomes "/dev/x". A
// path that does not begin with the root is returned unchanged.
std::string unmapped(const std::string &path) {
  if (!sandbox_mode()) return path;
  const std::string &r = sandbox_root();
  return path.compare(0, r.size(), r) == 0 ? path.substr(r.size()) : path;
}

// Only a failure to copy the store stops the plan, since every decision of the dispatcher would
// then rest on wrong settings. The other copies are best effort: what cannot be read is simply
// absent from the sandbox.
bool seed(Plan &p, std::string *why) {
  std::string plan_real = p.root;
  if (nvram_copy_running(in_plan(p, "/tmp/nvram")) != 0) {
    *why = "cannot copy the running store";
    return false;
  }
  // Kept without the sandbox prefix because copy_file adds the live root again, and file_section
  // compares it with paths of the same form.
  p.flash = unmapped(nvram_flash_image());
  copy_file(p, p.flash, 0600);
  copy_file(p, "/etc/board");
  mkdir_p(in_plan(p, "/tmp"), 01777);
  copy_tree(p, "/tmp", plan_real);
  for (const std::string &n : entries(live("/var/run"))) {
    struct stat st;
    // The length test leaves out a file named just ".pid". stat follows links, so a link to a
    // regular pid file is copied as a file.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pid") == 0 &&
        stat(live("/var/run/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      copy_file(p, "/var/run/" + n);
  }
  seed_interfaces(p);
  seed_processes(p);
  mkdir_p(in_plan(p, "/proc/sys"));
  return true;
}

// Every file of the plan root that the run wrote, by absolute path.
void walk_written(const Plan &p, const std::string &abs, std::vector<std::string> *out) {
  // The result also contains the seeded copies that the run left alone; file_section drops those
  // by digest. Links are listed, not followed, and sorting each directory keeps the report's order
  // stable between runs.
  std::vector<std::string> names = entries(p.root + abs);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::string a = abs + "/" + name;
    if (a == "/.sandbox" || a == "/tmp/nvram" || a == kServiceRecordDir || a == "/proc" ||
        a == "/sys")
      continue;
    struct stat st;
    if (lstat((p.root + a).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) walk_written(p, a, out);
    else out->push_back(a);
  }
}

// A missing file and an empty one both give "", so callers must look at *present to tell them
// apart. A link is represented by "->" and its target, not by the content it leads to.
std::string content_of(const std::string &path, bool *present) {
  struct stat st;
  *present = lstat(path.c_str(), &st) == 0;
  if (!*present) return "";
  if (S_ISLNK(st.st_mode)) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return "->" + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  return read_whole(path).value_or("");
}

// Works in two passes: files now in the plan's root that differ from their seeded copy or are new,
// then seeded files that the run removed. The heading comes first but needs the count, so the body
// is collected before it.
std::string file_section(const Plan &p, const std::string &what) {
  std::vector<std::string> files;
  walk_written(p, "", &files);
  std::set<std::string> now(files.begin(), files.end());
  std::string out;
  int count = 0;
  auto show = [&](const std::string &abs, bool after_present, const std::string &after) {
    bool live_present;
    std::string before = content_of(live(abs), &live_present);
    // A file the run rewrote with what the router already has is no change and is not counted.
    // Presence is compared too, so creating an empty file still shows.
    if (live_present == after_present && before == after) return;
    count++;
    // The image gets one line in place of a diff, because it is the settings store in binary form
    // and settings_section covers the settings.
    if (abs == p.flash) {
      out += "flash image " + abs + ": would be rewritten (nvram commit)\n";
      return;
    }
    bool link = before.rfind("->", 0) == 0 || after.rfind("->", 0) == 0;
    if (link || before.find('\0') != std::string::npos || after.find('\0') != std::string::npos) {
      out += abs + ": " + (after_present ? "would change" : "would be removed") + "\n";
      return;
    }
    out += "--- " + (live_present ? abs : "/dev/null") + "\t(in force)\n";
    out += "+++ " + (after_present ? abs : "/dev/null") + "\t(after " + what + ")\n";
    out += unified_diff(before, after);
  };
  for (const std::string &abs : files) {
    bool present;
    std::string after = content_of(p.root + abs, &present);
    auto it = p.seeded.find(abs);
    // Compared with what was copied, not with the live file now: a live file that changes while
    // the plan runs is not reported as the service's doing.
    if (it != p.seeded.end() && it->second == digest(after)) continue;  // untouched copy
    if (p.skipped.count(abs)) continue;
    show(abs, true, after);
  }
  for (const auto &[abs, d] : p.seeded)
    if (!now.count(abs)) show(abs, false, "");
  return "---- files (" + std::to_string(count) + ") ----\n" + out;
}

// Each key found in after is taken out of old, so what remains in old at the end are the keys the
// run removed. Values pass through log_safe before they are printed.
std::string settings_section(const NvramPairs &before, const NvramPairs &after) {
  std::map<std::string, std::string> old(before.begin(), before.end());
  std::string out;
  int count = 0;
  for (const auto &[k, v] : after) {
    auto it = old.find(k);
    if (it == old.end()) {
      out += "added " + k + "=" + log_safe(v) + "\n";
      count++;
    } else {
      if (it->second != v) {
        out += "changed " + k + "=" + log_safe(v) + " (now: " + log_safe(it->second) + ")\n";
        count++;
      }
      old.erase(it);
    }
  }
  for (const auto &[k, v] : old) {
    out += "removed " + k + " (now: " + log_safe(v) + ")\n";
    count++;
  }
  return "---- settings (" + std::to_string(count) + ") ----\n" + out;
}

// "KEYLEN VALUELEN\nKEYVALUE" records: the plan reads its sandbox's store
// through its own program run there.
bool parse_dump(const std::string &d, NvramPairs *out) {
  // For the key "abc" with value "de" the record is "3 2\nabcde": the newline is at 3, the key
  // starts at 4, the value at 7 and the next record at 9. Lengths rather than separators let
  // values contain newlines. On false, out may hold the records read so far and must not be used.
  size_t i = 0;
  while (i < d.size()) {
    size_t nl = d.find('\n', i);
    if (nl == std::string::npos) return false;
    unsigned long kl = 0, vl = 0;
    if (sscanf(d.c_str() + i, "%lu %lu", &kl, &vl) != 2) return false;
    i = nl + 1;
    if (i + kl + vl > d.size()) return false;
    out->emplace_back(d.substr(i, kl), d.substr(i + kl, vl));
    i += kl + vl;
  }
  return true;
}

// The running program is started again inside the sandbox, so the plan uses the same code as the
// real command. Gives "" when the link cannot be read.
std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// lstat keeps this from following links: a copied link that points out of the sandbox is unlinked
// itself and its target is left alone. Contents go before the directory because rmdir only removes
// an empty one.
void remove_tree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string &n : entries(path)) remove_tree(path + "/" + n);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

// The hidden verb the plan runs in its sandbox: the store in records.
int routerctl_dump_store() {
  NvramPairs pairs;
  if (!nvram_running_pairs(&pairs)) return 1;
  std::string out;
  for (const auto &[k, v] : pairs)
    out += std::to_string(k.size()) + " " + std::to_string(v.size()) + "\n" + k + v;
  return write_all(1, out.data(), out.size()) ? 0 : 1;
}

// Order matters here: settings are read and the root seeded before the run, the store is dumped
// after it, and the root is removed only once the whole report has been built from its files.
int routerctl_plan(const std::vector<std::string> &args) {
  bool keep = false;
  std::vector<std::string> words;
  for (const auto &a : args) {
    // Recognised only ahead of the service name; a later --keep is passed on as an argument of the
    // action.
    if (a == "--keep" && words.empty()) keep = true;
    else words.push_back(a);
  }
  if (words.size() < 2) {
    fputs("usage: routerctl plan [--keep] NAME start|stop|restart|main [ARGS...]\n", stderr);
    return 2;
  }
  // "shutdown" is let through by name, without needing an entry in the service table.
  if (!find_service(words[0].c_str()) && words[0] != "shutdown") {
    fprintf(stderr, "routerctl: no service %s\n", log_safe(words[0], 64).c_str());
    return 1;
  }
  std::string exe = self_exe();
  const char *tmpdir = getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir && *tmpdir == '/' ? tmpdir : "/tmp") + "/routerctl-plan.XXXXXX";
  // mkdtemp replaces the X's in tmpl itself, so tmpl then holds the real path of the new
  // directory.
  if (!mkdtemp(tmpl.data()) || exe.empty()) {
    fputs("routerctl: cannot make the plan's sandbox root\n", stderr);
    return 1;
  }
  Plan p;
  p.root = tmpl;
  NvramPairs before, after;
  std::string why;
  // When the first read fails, seed is not called and why stays empty, which selects the general
  // message below.
  if (!nvram_running_pairs(&before) || !seed(p, &why)) {
    fprintf(stderr, "routerctl: %s\n", why.empty() ? "cannot read the store" : why.c_str());
    if (!keep) remove_tree(p.root);
    return 1;
  }
  std::string what = "service";
  for (const auto &w : words) what += " " + w;
  std::vector<std::string> argv = {"service"};
  argv.insert(argv.end(), words.begin(), words.end());
  // Output and dump are written under /.sandbox, which walk_written passes over, so the plan's own
  // files are not reported as the service's.
  std::string outfile = p.root + "/.sandbox/output";
  int status = run_in_root(p.root, exe, argv, outfile, kRunTimeout);
  std::string dumpfile = p.root + "/.sandbox/store";
  // Runs the hidden verb of the same program in the sandbox, so the changed store is read by the
  // code that wrote it.
  run_in_root(p.root, exe, {"routerctl", "dump-store"}, dumpfile, 30);
  bool have_after = parse_dump(read_whole(dumpfile).value_or(""), &after);

  std::string out = "plan: " + what + ", run in a sandbox seeded from the live router " +
                    "(nothing on the router was changed)\n";
  out += status == 124 ? "exit status: timed out\n" : "exit status: " + std::to_string(status) + "\n";
  // The dispatcher's record for this service, written in the sandbox. It tells a start that the
  // change check skipped from one that ran and had no effects.
  std::string rec = read_whole(p.root + kServiceRecordDir + "/" + words[0]).value_or("");
  if (rec.find("end=skipped") != std::string::npos)
    out += "the change check would skip the start: no setting changed and the daemon runs\n";
  std::string output = read_whole(outfile).value_or("");
  if (!output.empty()) out += "---- output ----\n" + output + (output.back() == '\n' ? "" : "\n");
  std::vector<std::string> journal = split_words(read_whole(p.root + "/.sandbox/journal").value_or(""), "\n");
  out += "---- effects (" + std::to_string(journal.size()) + ") ----\n";
  for (const auto &l : journal) out += l + "\n";
  out += have_after ? settings_section(before, after) : "---- settings: cannot be read ----\n";
  out += file_section(p, what);
  if (!p.skipped.empty()) {
    out += "not copied (larger than 16 MiB):";
    for (const auto &s : p.skipped) out += " " + s;
    out += "\n";
  }
  out += keep ? "kept the plan's sandbox root " + p.root + "\n" : "";
  out += "---- end of plan ----\n";
  fputs(out.c_str(), stdout);
  if (!keep) remove_tree(p.root);
  // The status tells whether the report was written. The service's own exit status appears only in
  // the text.
  return fflush(stdout) == 0 ? 0 : 1;
}
