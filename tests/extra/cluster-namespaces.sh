#!/usr/bin/env bash
# python3 -m lumaret.batch on a cluster of several hosts without a shared disk, all on this
# machine: the scheduler, three workers, a file server and the client each in its own
# network namespace, joined by a bridge that lives in a namespace of its own (nothing is
# added to the machine's own network; the hosts reach only each other's addresses in
# 10.231.0.0/24, which exist only on that bridge), and each in its own mount namespace with
# a private /tmp, so that no worker sees the client's folder or the file server's.
#   1. --ship: the client reads the pictures from the file server (HTTP), sends their bytes
#      and writes the results into its own folder; one worker is killed mid-batch.
#   2. URLs: the workers read the pictures from the file server (HTTP) and write the results
#      to it (FTP) themselves.
# Every output must be complete and equal, byte for byte, to lumaret-filter's.
# Skipped where namespaces cannot be made (not root, no ip or unshare command). Everything
# it made (namespaces, the bridge, processes, files) goes on any exit.
#
# LUMARET_CLUSTER_MEASURE=N instead times N rounds of a larger batch (LUMARET_CLUSTER_PICTURES,
# default 200, at LUMARET_CLUSTER_SIZE, default 640x480) on the namespace cluster with --ship
# and, alternating, on one host (a local cluster of a worker per core, and lumaret-filter),
# and prints each one's best pictures per second.
set -euo pipefail
# Bounded in time whatever hangs: past two minutes the test is stopped, and cleans up.
if [ -z "${LUMARET_CLUSTER_TIMED:-}" ] && [ "${LUMARET_CLUSTER_MEASURE:-0}" -eq 0 ]; then
  LUMARET_CLUSTER_TIMED=1 exec timeout -k 10 120 bash "$0" "$@"
fi
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${LUMARET_PYTHON_TEST_BUILD:-build/release}
name=cluster-namespaces
skip() {
  echo "$name: skipped: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "network and mount namespaces need root"
command -v ip >/dev/null || skip "no ip command (Debian's iproute2)"
command -v unshare >/dev/null || skip "no unshare command (Debian's util-linux)"
if [ ! -f "$build/python/interpreter" ]; then
  echo "$name: the Python module is not built in $build" >&2
  exit 1
fi
python=$(cat "$build/python/interpreter")
tool=$root/$build/cli/lumaret-filter
measure=${LUMARET_CLUSTER_MEASURE:-0}
if [ "$measure" -gt 0 ]; then
  pictures=${LUMARET_CLUSTER_PICTURES:-200}
  size=${LUMARET_CLUSTER_SIZE:-640x480}
  filter=(--group BoxBlur --set BlurHorizontal=5 --format png)
else
  # About two seconds of work for each worker on a quiet machine, so that the first output
  # comes well before the last one.
  pictures=24
  size=2400x1800
  # Slow enough per picture that a worker can be killed mid-batch (PNG's encoder is part of it).
  filter=(--group BoxBlur --set BlurIterations=10 --seed 7 --format png)
fi
workers=3
threads=$(($(nproc) / workers))
[ "$threads" -ge 1 ] || threads=1
net=10.231.0
tag=lm$$
scheduler=tcp://$net.1:8786

stage=$(mktemp -d /tmp/lumaret-cluster.XXXXXX)
# Where each host's private /tmp keeps the build tree in sight when the checkout lies under /tmp.
keep=$(mktemp -d /var/tmp/lumaret-keep.XXXXXX)
namespaces=()
children=()
cleanup() {
  set +e
  for pid in "${children[@]}"; do kill -9 "$pid" 2>/dev/null; done
  for ns in "${namespaces[@]}"; do
    # shellcheck disable=SC2046
    kill -9 $(ip netns pids "$ns" 2>/dev/null) 2>/dev/null
  done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$stage"
  rmdir "$keep" 2>/dev/null
}
trap cleanup EXIT
trap 'echo "$name: stopped by a signal (two minutes passed, or an interrupt)" >&2; exit 1' INT TERM HUP
fail() {
  echo "$name: $*" >&2
  for log in "$stage"/log/*; do
    echo "--- $(basename "$log")" >&2
    tail -n 20 "$log" >&2
  done
  exit 1
}

# The bridge in a namespace of its own; each host a namespace with one link to it.
switch=$tag-switch
ip netns add "$switch" 2>"$stage/netns.err" || skip "cannot make a network namespace: $(cat "$stage/netns.err")"
namespaces+=("$switch")
ip -n "$switch" link add bridge type bridge
ip -n "$switch" link set bridge up
add_host() { # NAME LAST-BYTE-OF-ADDRESS
  local ns=$tag-$1
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "$switch" link add "to-$1" type veth peer name eth0 netns "$ns"
  ip -n "$switch" link set "to-$1" master bridge up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$net.$2/24" dev eth0
  ip -n "$ns" link set eth0 up
}
add_host scheduler 1
add_host files 2
add_host client 20
for w in $(seq 1 $workers); do add_host "worker$w" $((10 + w)); done

# A command in a host: its network namespace, and a mount namespace of its own with a
# private /tmp and the host's FOLDER (if any) bound on /mnt, its working directory there.
in_host() { # HOST FOLDER|- COMMAND...
  local ns=$tag-$1 folder=$2
  shift 2
  # The host's folder as /mnt and a private /tmp; a checkout under /tmp is put back at its
  # path over the private /tmp, so that the module and lumaret-filter stay where they are.
  ip netns exec "$ns" unshare --mount --propagation private \
    sh -c 'if [ "$0" != - ]; then mount --bind "$0" /mnt; fi &&
      case "$1" in /tmp/*) mount --bind "$1" "$2" ;; esac &&
      mount -t tmpfs lumaret-private /tmp &&
      case "$1" in /tmp/*) mkdir -p "$1" && mount --move "$2" "$1" ;; esac &&
      cd /mnt && shift 2 && exec "$@"' "$folder" "$root" "$keep" \
    env PYTHONPATH="$root/$build/python" QT_QPA_PLATFORM=offscreen "$@"
}
start() { # LOG HOST FOLDER COMMAND...: in the background
  local log=$stage/log/$1
  shift
  in_host "$@" </dev/null >"$log" 2>&1 &
  children+=($!)
  disown $! # killed at the end without a word
}
wait_until() { # SECONDS WHAT COMMAND...
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "no $what within ${deadline} s"
    sleep 0.1
  done
}

mkdir -p "$stage/log" "$stage/files/in" "$stage/files/out" "$stage/client/out-ship" "$stage/ref" "$stage/local"
"$python" - "$stage/files/in" "$pictures" "$size" <<'PY'
import os, sys
import numpy as np
sys.path.insert(0, os.path.join(os.getcwd(), os.environ.get("LUMARET_PYTHON_TEST_BUILD", "build/release"), "python"))
import lumaret
folder, count, size = sys.argv[1], int(sys.argv[2]), sys.argv[3]
width, height = map(int, size.split("x"))
rng = np.random.default_rng(24)
y, x = np.mgrid[0:height, 0:width]
base = np.stack([x * 255 // (width - 1), y * 255 // (height - 1), (x + y) * 127 // (width + height - 2)], -1)
for i in range(count):
    picture = np.clip(base + rng.integers(-40, 41, (height, width, 3)), 0, 255).astype(np.uint8)
    lumaret.save(np.roll(picture, i * 7, axis=1), os.path.join(folder, f"p{i:03d}.jpg"), quality=90)
PY
QT_QPA_PLATFORM=offscreen "$tool" "${filter[@]}" --output-dir "$stage/ref" "$stage"/files/in/*.jpg ||
  fail "lumaret-filter failed"

start scheduler scheduler - "$python" -m distributed.cli.dask_scheduler --host "$net.1" --port 8786 --no-dashboard
start files files "$stage/files" "$python" -m http.server 8000 --bind "$net.2"
start ftp files "$stage/files" "$python" -m pyftpdlib -i "$net.2" -p 2121 -w -d .
# The test: one picture at a time per worker on one thread, slow enough to be caught in the
# middle (a killed worker takes one picture with it). The measure: a picture per core at a time.
if [ "$measure" -gt 0 ]; then tasks=$threads; else tasks=1; fi
filter_threads=1
for w in $(seq 1 $workers); do
  start "worker$w" "worker$w" - env LUMARET_THREADS="$filter_threads" "$python" -m distributed.cli.dask_worker \
    "$scheduler" --host "$net.$((10 + w))" --nthreads "$tasks" --no-nanny --no-dashboard --death-timeout 60
done
wait_until 60 "cluster of $workers workers" in_host client "$stage/client" "$python" -c '
import sys
from distributed import Client
with Client(sys.argv[1], timeout="20s") as c:
    c.wait_for_workers(int(sys.argv[2]), timeout=20)' "$scheduler" $workers

# What the workers see: neither the client's folder nor the file server's, no file of /tmp
# (but the way to a checkout that lies under /tmp).
own=
case "$root" in /tmp/*) own=${root#/tmp/} && own=${own%%/*} ;; esac
in_host worker1 - sh -c "test ! -e '$stage' && test -z \"\$(ls -A /tmp | grep -vxF '$own')\"" ||
  fail "a worker sees the client's folder or the machine's /tmp"

batch() { # LOG ARGUMENTS...: the batch from the client host, in the background
  local log=$1
  shift
  in_host client "$stage/client" "$python" -m lumaret.batch --scheduler "$scheduler" "${filter[@]}" "$@" \
    </dev/null >"$stage/log/$log" 2>&1 &
  batch_pid=$!
  children+=($batch_pid)
}
same_as_reference() { # FOLDER
  local f
  [ "$(ls "$1" | wc -l)" -eq "$pictures" ] || fail "$1 holds $(ls "$1" | wc -l) files, not $pictures"
  for f in "$stage"/ref/*; do cmp -s "$f" "$1/$(basename "$f")" || fail "$1/$(basename "$f") differs from lumaret-filter's"; done
}

if [ "$measure" -gt 0 ]; then
  best_ship=0 best_local=0 best_tool=0
  rate() { "$python" -c "import sys; print(f'{int(sys.argv[1]) / float(sys.argv[2]):.1f}')" "$pictures" "$1"; }
  best() { "$python" -c "import sys; print(max(map(float, sys.argv[1:])))" "$@"; }
  for round in $(seq 1 "$measure"); do
    rm -rf "$stage/client/out" "$stage/local"/* && mkdir "$stage/client/out"
    t0=$(date +%s.%N)
    batch ship --ship --output-dir out "http://$net.2:8000/in/"
    wait "$batch_pid" || fail "the namespace batch failed"
    t1=$(date +%s.%N)
    PYTHONPATH="$root/$build/python" QT_QPA_PLATFORM=offscreen "$python" -m lumaret.batch --workers $((workers * threads)) \
      "${filter[@]}" --output-dir "$stage/local" "$stage/files/in" 2>"$stage/log/local" || fail "the local batch failed"
    t2=$(date +%s.%N)
    rm -rf "$stage/local"/*
    QT_QPA_PLATFORM=offscreen "$tool" "${filter[@]}" --output-dir "$stage/local" "$stage"/files/in/*.jpg ||
      fail "lumaret-filter failed"
    t3=$(date +%s.%N)
    ship=$(rate "$("$python" -c "print($t1 - $t0)")") local=$(rate "$("$python" -c "print($t2 - $t1)")")
    one=$(rate "$("$python" -c "print($t3 - $t2)")")
    echo "round $round: namespace cluster --ship $ship, local cluster $local, lumaret-filter $one pictures/s"
    best_ship=$(best "$best_ship" "$ship") best_local=$(best "$best_local" "$local") best_tool=$(best "$best_tool" "$one")
  done
  same_as_reference "$stage/client/out"
  echo "$name: $pictures pictures of $size, $workers workers of $threads task threads; best of $measure:" \
    "namespace cluster (--ship over HTTP) $best_ship, one host: local cluster $best_local," \
    "lumaret-filter $best_tool pictures/s"
  exit 0
fi

# 1. --ship, a worker killed mid-batch.
batch ship --ship --output-dir out-ship "http://$net.2:8000/in/"
wait_until 60 "first output" sh -c "ls '$stage/client/out-ship' 2>/dev/null | grep -q png || ! kill -0 $batch_pid 2>/dev/null"
kill -0 "$batch_pid" 2>/dev/null || fail "the --ship batch ended before a worker could be killed"
done_at_kill=$(ls "$stage/client/out-ship" | grep -c png || true)
# shellcheck disable=SC2046
kill -9 $(ip netns pids "$tag-worker1")
[ "$done_at_kill" -lt "$pictures" ] || fail "the batch ended before a worker could be killed"
status=0
wait "$batch_pid" || status=$?
[ "$status" -eq 0 ] || fail "the --ship batch exited with $status"
grep -q "^lumaret.batch: $pictures done, 0 failed, 0 skipped, 0 not run in " "$stage/log/ship" ||
  fail "the --ship batch's summary is not the expected one"
same_as_reference "$stage/client/out-ship"
reran=$(sed -n 's/^lumaret.batch: \([0-9]*\) pictures\{0,1\} ran again.*/\1/p' "$stage/log/ship")

# 2. URLs both ways, on the workers left.
batch urls --output-dir "ftp://$net.2:2121/out" "http://$net.2:8000/in/"
status=0
wait "$batch_pid" || status=$?
[ "$status" -eq 0 ] || fail "the URL batch exited with $status"
same_as_reference "$stage/files/out"
[ ! -e "$stage/client/out" ] || fail "the URL batch wrote into the client's folder"

echo "$name: OK ($pictures pictures on $workers workers in namespaces: --ship with a worker killed after" \
  "$done_at_kill outputs, ${reran:-0} ran again; HTTP in and FTP out from the workers)"
