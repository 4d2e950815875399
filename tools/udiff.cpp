// Myers' O(ND) difference algorithm on lines, after the common head and
// tail are cut off (a change to a generated file is usually a few lines in
// the middle). Past kMaxEdits edits the middle is shown replaced whole.
#include "tools/udiff.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kMaxEdits = 2000;

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    out.push_back(s.substr(start, end - start));
    start = end;
  }
  return out;
}

enum class Op { keep, del, add };

// The edit script turning a[0..n) into b[0..m): one Op per line.
std::vector<Op> myers(const std::vector<std::string_view> &a, const std::vector<std::string_view> &b,
                      size_t ao, size_t n, size_t bo, size_t m) {
  int N = static_cast<int>(n), M = static_cast<int>(m);
  int max = std::min(N + M, kMaxEdits);
  std::vector<std::vector<int>> trace;
  std::vector<int> v(2 * static_cast<size_t>(max) + 3, 0);
  int off = max + 1;
  int found = -1;
  for (int d = 0; d <= max && found < 0; d++) {
    for (int k = -d; k <= d; k += 2) {
      int x = (k == -d || (k != d && v[k - 1 + off] < v[k + 1 + off])) ? v[k + 1 + off]
                                                                       : v[k - 1 + off] + 1;
      int y = x - k;
      while (x < N && y < M && a[ao + x] == b[bo + y]) x++, y++;
      v[k + off] = x;
      if (x >= N && y >= M) {
        found = d;
        break;
      }
    }
    trace.emplace_back(v.begin() + (off - d - 1), v.begin() + (off + d + 2));
  }
  std::vector<Op> ops;
  if (found < 0) {  // too many edits: the middle replaced whole
    ops.assign(n, Op::del);
    ops.insert(ops.end(), m, Op::add);
    return ops;
  }
  int x = N, y = M;
  for (int d = found; d > 0; d--) {
    const std::vector<int> &pv = trace[static_cast<size_t>(d - 1)];  // V after step d-1
    auto at = [&](int k) { return pv[static_cast<size_t>(k + d)]; };  // pv covers -d..d
    int k = x - y;
    int pk = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
    int px = at(pk), py = px - pk;
    while (x > px && y > py) ops.push_back(Op::keep), x--, y--;
    ops.push_back(pk == k + 1 ? Op::add : Op::del);
    if (pk == k + 1) y--;
    else x--;
  }
  while (x > 0 && y > 0) ops.push_back(Op::keep), x--, y--;
  std::reverse(ops.begin(), ops.end());
  return ops;
}

std::string range(size_t start, size_t count) {
  // diff -u: a hunk of no lines names the line before it.
  std::string s = std::to_string(count == 0 ? start : start + 1);
  if (count != 1) s += "," + std::to_string(count);
  return s;
}

}  // namespace

std::string unified_diff(std::string_view at, std::string_view bt, int context) {
  if (at == bt) return "";
  std::vector<std::string_view> a = lines(at), b = lines(bt);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) head++;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    tail++;
  std::vector<Op> ops(head, Op::keep);
  std::vector<Op> mid = myers(a, b, head, a.size() - head - tail, head, b.size() - head - tail);
  ops.insert(ops.end(), mid.begin(), mid.end());
  ops.insert(ops.end(), tail, Op::keep);

  std::string out;
  size_t i = 0;
  size_t ctx = static_cast<size_t>(context);
  // Positions in a and b of each op.
  std::vector<size_t> pa(ops.size() + 1), pb(ops.size() + 1);
  for (size_t k = 0, x = 0, y = 0; k <= ops.size(); k++) {
    pa[k] = x, pb[k] = y;
    if (k == ops.size()) break;
    if (ops[k] != Op::add) x++;
    if (ops[k] != Op::del) y++;
  }
  while (i < ops.size()) {
    if (ops[i] == Op::keep) {
      i++;
      continue;
    }
    size_t start = i >= ctx ? i - ctx : 0;
    // Extend over changes closer than two contexts apart.
    size_t end = i;
    for (;;) {
      while (end < ops.size() && ops[end] != Op::keep) end++;
      size_t next = end;
      while (next < ops.size() && ops[next] == Op::keep) next++;
      if (next < ops.size() && next - end <= 2 * ctx) {
        end = next;
        continue;
      }
      end = std::min(ops.size(), end + ctx);
      break;
    }
    out += "@@ -" + range(pa[start], pa[end] - pa[start]) + " +" + range(pb[start], pb[end] - pb[start]) +
           " @@\n";
    for (size_t k = start; k < end; k++) {
      std::string_view line = ops[k] == Op::add ? b[pb[k]] : a[pa[k]];
      out += ops[k] == Op::keep ? ' ' : ops[k] == Op::del ? '-' : '+';
      out.append(line);
      if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
    }
    i = end;
  }
  return out;
}
