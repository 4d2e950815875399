# Sourced by the lab tests (tests/lab/NAME.sh), which scripts/lab runs as
# root inside the lab VM, in the checkout, with LAB_BUILD and LAB_BINDIR
# (the build and its programs) and LAB_TEST_OUT (a directory kept on the
# host when the run fails). A test prints one "PASS name: detail" or
# "FAIL name: detail" line per check and ends with lab_end; it exits 77
# to say it was skipped.

lab_passed=0
lab_failed=0
pass() {
  lab_passed=$((lab_passed + 1))
  echo "PASS $1: $2"
}
fail() {
  lab_failed=$((lab_failed + 1))
  echo "FAIL $1: $2"
}
# check NAME "good detail" "bad detail" TEST...
check() {
  local name=$1 good=$2 bad=$3
  shift 3
  if "$@"; then pass "$name" "$good"; else fail "$name" "$bad"; fi
}
lab_end() {
  echo "$lab_passed passed, $lab_failed failed"
  [ $lab_failed -eq 0 ] && [ $lab_passed -gt 0 ]
  exit $?
}

# Only inside the lab VM: its root is a RAM overlay, so a test may load
# modules and change anything.
if [ ! -f /run/lab/kver ] || [ "$(uname -r)" != "$(cat /run/lab/kver)" ]; then
  echo "not inside the lab VM: run it with scripts/lab test ${0##*/}" | sed 's/\.sh$//'
  exit 77
fi
: "${LAB_BINDIR:?}" "${LAB_TEST_OUT:?}"
export TMPDIR=$LAB_TEST_OUT

# Runs a command every 0.2 s until it succeeds or SECS have passed (its
# last run may end a little later): lab_wait SECS CMD...
lab_wait() {
  local end=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}
# An answer to one ping within SECS (a first ping may be lost while a link
# completes its handshake or a neighbour is resolved): lab_ping SECS FILE
# [COMMAND...] ADDRESS, the ping run through COMMAND (such as "ip netns exec
# NS"); FILE gets the last ping's output and "ok" once one was answered.
lab_ping() {
  local end=$((SECONDS + $1)) file=$2
  shift 2
  local addr=${!#} pre=("${@:1:$#-1}")
  while :; do
    if "${pre[@]}" busybox ping -c 1 -W 2 "$addr" >"$file" 2>&1; then
      echo ok >>"$file"
      return 0
    fi
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}
# sta_completed and sta_joined: a wpa_supplicant station's state, and the
# bounded wait for its association.
. scripts/virtual-router.d/station-wait

# Loads modules as the board's drivers would be: lab_modules MODULE...
lab_modules() {
  local m
  for m in "$@"; do
    modprobe "$m" || { fail "module-$m" "modprobe $m failed"; return 1; }
  done
}

# Runs scenario of scripts/virtual-router with the built programs; its
# checks become this test's (their PASS and FAIL lines are counted).
lab_virtual_router() {
  bash scripts/virtual-router --bindir "$LAB_BINDIR" --wan-timeout 60 --scenario "$@" \
    >"$LAB_TEST_OUT/virtual-router.$1.log" 2>&1
  lab_count_run $? "$1"
}
# Runs several scenarios at the same time (each in namespaces of its own),
# then counts their checks in the order given: lab_virtual_routers SCENARIO...
lab_virtual_routers() {
  local s pids=() i=0
  for s in "$@"; do
    bash scripts/virtual-router --bindir "$LAB_BINDIR" --wan-timeout 90 --scenario "$s" \
      >"$LAB_TEST_OUT/virtual-router.$s.log" 2>&1 &
    pids+=($!)
  done
  for s in "$@"; do
    wait "${pids[i]}"
    lab_count_run $? "$s"
    i=$((i + 1))
  done
}
# Counts and prints the checks of a finished scenario run: lab_count_run STATUS SCENARIO
lab_count_run() {
  local line rc=$1
  while IFS= read -r line; do
    case $line in
      "PASS "*) lab_passed=$((lab_passed + 1)) ;;
      "FAIL "*) lab_failed=$((lab_failed + 1)) ;;
    esac
    echo "$line"
  done <"$LAB_TEST_OUT/virtual-router.$2.log"
  [ "$rc" -eq 0 ] || fail "virtual-router-$2" "scripts/virtual-router --scenario $2 exited $rc"
}
