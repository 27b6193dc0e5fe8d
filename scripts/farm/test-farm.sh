#!/usr/bin/env bash
# make test-farm: the Slurm recipe on a three-node cluster on this machine, with a node lost in
# the middle of a chunk.
#
# The controller and the three nodes each run in a network namespace of their own, joined by
# veth pairs to a bridge that lives in one more namespace; slurm.conf names the hosts by those
# addresses and nothing has a route elsewhere, so the cluster's traffic never reaches the
# machine's own interfaces.  The shot lies in a scratch folder that every namespace sees, as a
# farm's shared storage.  munge, slurmctld and slurmd run in the foreground with a key, a
# configuration and state of their own (no system service is touched).
#
# The shot (24 frames of 64x48) is keyed as a three-task array job (slurm-shot.sbatch) with
# --no-clobber.  The middle chunk's first run is stopped as it opens frame 13, with frames 9 to
# 12 written, however fast the machine; the test then kills everything on its node (slurmd, the
# job step, the program) and checks that the controller marks the node down and requeues the
# task, that the task completes on another node without rewriting frames 9 to 12 (same inodes
# and times), and that the 24 frames equal one local `huesift key` run's byte for byte.
# Everything it started and made goes away at the end, on success, failure and Ctrl-C; its last
# line says PASS or FAIL.  Needs root (namespaces, and slurmd starts the tasks) and
# scripts/install-deps.sh --farm.
#
#   scripts/farm/test-farm.sh HUESIFT
set -Eeuo pipefail

if [[ $# -ne 1 || ! -x ${1:-} ]]; then
  echo "usage: $0 HUESIFT (the program, built)" >&2
  exit 2
fi
huesift=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
for tool in ip nsenter strace munged slurmctld slurmd sbatch squeue sinfo scontrol oiiotool; do
  if ! command -v "$tool" > /dev/null; then
    echo "test-farm: FAIL: $tool is missing (scripts/install-deps.sh --farm)" >&2
    exit 1
  fi
done
if [[ $(id -u) -ne 0 ]]; then
  echo "test-farm: FAIL: needs root (network namespaces, and slurmd starts the tasks)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/huesift-farm.XXXXXX)
# Names of this run's own, so that runs side by side never meet.
prefix="huesift-farm-${work##*.}"
switch="$prefix-switch"
controller="$prefix-ctl"
nodes=(node1 node2 node3)
net=10.77.0
shot="$work/shot"
out="$work/shot/out"
job=""   # the array job's id
lost=""  # the node that ran its middle chunk

# A command on a host: in its network namespace only, so that it sees the machine's own /sys
# (slurmd needs its cgroup mounts, which `ip netns exec` hides).
on() { nsenter --net="/run/netns/$1" -- "${@:2}"; }
slurm() { on "$controller" "$@"; }

# ---- The test, run in the background so that Ctrl-C reaches the clean-up below however the
# command in hand takes it (bash passes over a SIGINT that a foreground program handles).

fail() {
  echo "FAIL: $*" > "$work/verdict"
  exit 1
}
# await SECONDS WHAT COMMAND...: polls COMMAND until it succeeds, or fails the test saying
# that WHAT did not happen.
await() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [[ $SECONDS -lt $deadline ]] || fail "$what within $seconds s"
    sleep 0.1
  done
}

# The network: a bridge in a namespace of its own, and each host's eth0 a veth to it.
add_namespace() {
  ip netns add "$1"
  # IPv4 on the addresses below only: no link-local chatter either.
  on "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$1" link set lo up
}
add_host() {
  local ns=$1 port=$2 address=$3
  add_namespace "$ns"
  ip -n "$switch" link add "$port" type veth peer name eth0 netns "$ns"
  ip -n "$switch" link set "$port" master br0 up
  ip -n "$ns" addr add "$address/24" dev eth0
  ip -n "$ns" link set eth0 up
}

start_cluster() {
  add_namespace "$switch"
  ip -n "$switch" link add br0 type bridge
  ip -n "$switch" link set br0 up
  add_host "$controller" ctl "$net.1"
  local i node
  for i in "${!nodes[@]}"; do add_host "$prefix-${nodes[i]}" "${nodes[i]}" "$net.$((11 + i))"; done

  # munge, with a key of its own; its socket is a file, which every namespace reaches.
  mkdir -p "$work/munge" "$work/state"
  for node in "${nodes[@]}"; do mkdir -p "$work/spool/$node"; done
  chmod 711 "$work/munge"
  head -c 1024 /dev/urandom > "$work/munge/munge.key"
  chmod 400 "$work/munge/munge.key"
  local socket="$work/munge/munge.socket"
  on "$controller" munged --foreground --force --key-file="$work/munge/munge.key" \
    --socket="$socket" --pid-file="$work/munge/munged.pid" \
    --seed-file="$work/munge/munged.seed" --log-file="$work/munged.log" \
    2> "$work/munged.out.log" &

  # The controller is this machine's name at the controller's address.  A node that stops
  # answering is marked down after SlurmdTimeout, and the job it ran is requeued
  # (slurm-shot.sbatch asks for it).
  {
    cat << CONF
ClusterName=huesift-farm
SlurmctldHost=$(hostname -s)($net.1)
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd-%n.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SlurmdTimeout=5
SlurmdParameters=config_overrides
CONF
    # One CPU a node: one task a node.
    for i in "${!nodes[@]}"; do
      echo "NodeName=${nodes[i]} NodeAddr=$net.$((11 + i)) CPUs=1 State=UNKNOWN"
    done
    echo "PartitionName=shots Nodes=ALL Default=YES MaxTime=INFINITE State=UP"
  } > "$work/slurm.conf"
  export SLURM_CONF="$work/slurm.conf"
  await 5 "munged did not start" test -S "$socket"
  slurm slurmctld -D -f "$SLURM_CONF" > "$work/slurmctld.out.log" 2>&1 &
  for node in "${nodes[@]}"; do
    on "$prefix-$node" slurmd -D -N "$node" -f "$SLURM_CONF" \
      > "$work/slurmd-$node.out.log" 2>&1 &
  done
  await 30 "the three nodes did not come up" nodes_idle
}

# What the test waits for.
nodes_idle() { [[ $(slurm sinfo -h -t idle -o %D 2> /dev/null) == "${#nodes[@]}" ]]; }
held() {
  lost=$(slurm squeue -h -t running -j "${job}_1" -o %N)
  [[ -n $lost && -f "$out/o.0012.png" ]]
}
node_empty() { [[ -z $(ip netns pids "$prefix-$lost") ]]; }
requeued() { [[ $(slurm scontrol -o show job "${job}_1") == *" Restarts=1 "* ]]; }
lost_down() { [[ $(slurm sinfo -h -n "$lost" -o %T) == down* ]]; }
array_done() {
  local states
  states=$(slurm scontrol -o show job "$job" | grep -o 'JobState=[A-Z_]*' | sort | uniq -c)
  if grep -qE 'FAILED|CANCELLED|TIMEOUT|OUT_OF_MEMORY|DEADLINE|BOOT_FAIL' <<< "$states"; then
    fail "the array job ended so: $(tr -s ' \n' ' ' <<< "$states")"
  fi
  [[ $(grep -c . <<< "$states") -eq 1 && $states == *" 3 JobState=COMPLETED" ]]
}

failed_command=""
cluster_test() {
  trap 'failed_command=$BASH_COMMAND' ERR
  trap 'rc=$?; [[ -s "$work/verdict" ]] ||
          echo "FAIL: ${failed_command:-a step} failed (exit $rc)" > "$work/verdict"' EXIT
  start_cluster

  # The shot: 24 different 64x48 windows of the demo's green screen.
  local f
  mkdir -p "$out" "$shot/one"
  "$huesift" demo --out "$work/demo" > /dev/null
  for f in $(seq 24); do
    oiiotool "$work/demo/greenscreen.png" --cut "64x48+$((f * 20))+$((100 + f * 5))" \
      -o "$shot/in.$(printf %04d "$f").png"
  done
  local key=(--space lab --fuzziness 40 --min1 105 --max1 190 --min2 0 --max2 88 --min3 145
             --max3 185)
  "$huesift" key "$shot/in.####.png" "$shot/one/o.####.png" "${key[@]}" --quiet -j 1

  # The gate: strace stops the middle chunk's first run (frames 9 to 16) as it opens frame 13;
  # its rerun and the other tasks run the program as it is.
  cat > "$work/huesift-gated" << WRAPPER
#!/usr/bin/env bash
set -euo pipefail
if [[ \${SLURM_ARRAY_TASK_ID:-} == 1 ]] && mkdir "$work/gate" 2> /dev/null; then
  exec strace -f -qq -o /dev/null -P "$shot/in.0013.png" -e trace=open,openat \\
    -e inject=open,openat:signal=STOP "$huesift" "\$@"
fi
exec "$huesift" "\$@"
WRAPPER
  chmod +x "$work/huesift-gated"
  job=$(slurm sbatch --parsable --array=0-2 --chdir="$work" \
    --export="ALL,HUESIFT=$work/huesift-gated" "$here/slurm-shot.sbatch" \
    "$shot/in.####.png" "$out/o.####.png" --no-clobber "${key[@]}")
  job=${job%%;*}
  # Once frame 12 is there the chunk is held: frame 13 waits at its open for good.
  await 60 "the middle chunk did not reach frame 13" held

  # Its node is lost: daemon, job step and program at once.
  local pid
  for pid in $(ip netns pids "$prefix-$lost"); do kill -9 "$pid"; done
  await 10 "$lost's processes did not end" node_empty
  local before
  before=$(cd "$out" && { stat -c '%n %i %y' o.00{09..16}.png 2> /dev/null || true; })
  [[ $(wc -l <<< "$before") -eq 4 && $before == o.0009.png* && $before == *o.0012.png* ]] ||
    fail "the chunk had written frames other than 9 to 12 when its node was lost: $before"

  # The controller finds the node silent (SlurmdTimeout, counted from the job's start and the
  # message timeouts: some 25 s), marks it down and requeues its task.
  await 90 "the controller did not requeue the middle chunk" requeued
  await 10 "the controller did not mark $lost down" lost_down
  # Slurm holds a requeued job two minutes before it may start again; the test lets it start
  # at once, as an operator in a hurry would.
  if [[ $(slurm scontrol -o show job "${job}_1") == *" JobState=PENDING "* ]]; then
    slurm scontrol update JobId="${job}_1" StartTime=now
  fi
  # (Longer than it needs: a node that a busy machine made late to answer is requeued too.)
  await 200 "the array job did not complete" array_done
  local task restarts host
  task=$(slurm scontrol -o show job "${job}_1")
  restarts=$(grep -o 'Restarts=[0-9]*' <<< "$task")
  host=$(grep -o 'BatchHost=[^ ]*' <<< "$task")
  host=${host#BatchHost=}
  [[ $restarts == Restarts=1 ]] || fail "the middle chunk ran with $restarts, not requeued once"
  [[ -n $host && $host != "$lost" ]] ||
    fail "the requeued chunk ran on '$host', not on another node than $lost"

  # What the chunks wrote: one run's frames, and the frames before the loss untouched.
  local after written
  after=$(cd "$out" && stat -c '%n %i %y' o.00{09..12}.png)
  [[ $after == "$before" ]] || fail "the resumed chunk rewrote frames it had: $before / $after"
  written=$(ls -A "$out")
  [[ $(wc -l <<< "$written") -eq 24 ]] ||
    fail "the chunks left $(wc -l <<< "$written") files, not 24: $(tr '\n' ' ' <<< "$written")"
  for f in "$shot"/one/*; do
    cmp -s "$f" "$out/$(basename "$f")" || fail "$(basename "$f") differs from one run's"
  done
  echo "PASS: three Slurm nodes keyed 24 frames exactly as one run; $lost, lost at frame 13," \
    "had its chunk requeued to $host, which kept the 4 frames written before" > "$work/verdict"
}

# ---- The clean-up.

# Every process in this run's namespaces (the daemons, the job steps and their programs).
cluster_pids() {
  local ns
  for ns in $(ip netns list | grep -o "^$prefix-[a-z0-9]*"); do ip netns pids "$ns" || true; done
}
# Asked to stop, then, after five seconds, killed.
end_processes() {
  local signal pid
  for signal in TERM KILL; do
    for pid in "$@" $(cluster_pids); do kill -s "$signal" "$pid" 2> /dev/null || true; done
    for _ in $(seq 50); do
      [[ -z $(cluster_pids) ]] && break
      sleep 0.1
    done
  done
}

interrupted=""
stop() {
  local rc=$?
  trap - EXIT
  trap '' INT TERM  # the clean-up itself is not cut short
  # The test first, with what it runs outside the cluster (the local run, oiiotool), so that
  # it starts nothing more.
  if kill -0 "$body" 2> /dev/null; then
    local children
    mapfile -t children < <(ps -o pid= --ppid "$body" | tr -d ' ' || true)
    end_processes "$body" "${children[@]}"
    wait "$body" 2> /dev/null || true
  fi
  local verdict
  verdict=$(cat "$work/verdict" 2> /dev/null || echo "FAIL: the test ended without a verdict")
  [[ -n $interrupted ]] && verdict="FAIL: $interrupted"
  if [[ $verdict != PASS* && -z $interrupted ]]; then
    for log in "$work"/*.log; do
      [[ -s "$log" ]] && { echo "--- $log" >&2; tail -n 15 "$log" >&2; }
    done
  fi
  end_processes
  local ns
  for ns in $(ip netns list | grep -o "^$prefix-[a-z0-9]*"); do ip netns del "$ns" || true; done
  rm -rf "$work"
  echo "test-farm: $verdict" >&2
  [[ $verdict == PASS* ]] && exit 0
  [[ $rc -ne 0 ]] || rc=1
  exit "$rc"
}

body=""
trap stop EXIT
trap 'interrupted=interrupted; exit 130' INT
trap 'interrupted=terminated; exit 143' TERM
cluster_test &
body=$!
wait "$body" || true
