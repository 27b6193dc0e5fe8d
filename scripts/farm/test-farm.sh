#!/usr/bin/env bash
# make test-farm: the Slurm recipe on a one-machine cluster.  Starts munge, slurmctld and slurmd
# in the foreground with a key, a configuration and state of their own in a scratch folder (no
# system service is touched), submits a small shot as an array job (slurm-shot.sbatch), waits
# for it, checks that its chunks wrote exactly what one run writes, and stops what it started.
# Needs root (slurmd starts the tasks) and scripts/install-deps.sh --farm.
#
#   scripts/farm/test-farm.sh HUESIFT
set -euo pipefail

huesift=$(realpath "${1:?usage: $0 HUESIFT}")
here=$(cd "$(dirname "$0")" && pwd)
for tool in munged slurmctld slurmd sbatch sinfo; do
  command -v "$tool" >/dev/null || { echo "test-farm: $tool is missing (scripts/install-deps.sh --farm)" >&2; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "test-farm: slurmd must run as root here" >&2; exit 1; }

work=$(mktemp -d /tmp/huesift-farm.XXXXXX)
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "test-farm: $*" >&2
  for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}

# munge, with a key of its own.
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/shot/out" "$work/shot/one"
chmod 711 "$work/munge"
head -c 1024 /dev/urandom > "$work/munge/munge.key"
chmod 400 "$work/munge/munge.key"
socket="$work/munge/munge.socket"
munged --foreground --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
  --log-file="$work/munged.log" 2> "$work/munged.out.log" &
pids+=($!)

# Ports of its own: a free pair above the usual ones.
port=$(( 20000 + RANDOM % 20000 ))
node=$(hostname -s)
cat > "$work/slurm.conf" <<CONF
ClusterName=huesift-test
SlurmctldHost=$node
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
NodeName=$node CPUs=$(nproc) State=UNKNOWN
PartitionName=shots Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
for _ in $(seq 50); do [[ -S "$socket" ]] && break; sleep 0.1; done
[[ -S "$socket" ]] || fail "munged did not start"
slurmctld -D -f "$SLURM_CONF" > "$work/slurmctld.out.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" > "$work/slurmd.out.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed)' && break
  sleep 0.2
done
sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed)' || fail "the node did not come up"

# The shot: eight frames of the demo's green screen, keyed as four array tasks.
"$huesift" demo --out "$work/demo" > /dev/null
for f in 1 2 3 4 5 6 7 8; do cp "$work/demo/greenscreen.png" "$work/shot/in.000$f.png"; done
key=(--space lab --fuzziness 40 --min1 105 --max1 190 --min2 0 --max2 88 --min3 145 --max3 185)
"$huesift" key "$work/shot/in.####.png" "$work/shot/one/o.####.png" "${key[@]}" --quiet -j 1
sbatch --wait --array=0-3 --chdir="$work" --export="ALL,HUESIFT=$huesift" \
  "$here/slurm-shot.sbatch" "$work/shot/in.####.png" "$work/shot/out/o.####.png" "${key[@]}" \
  > "$work/sbatch.log" 2>&1 || fail "the array job failed"
for f in "$work"/shot/one/*; do
  cmp -s "$f" "$work/shot/out/$(basename "$f")" || fail "$(basename "$f") differs from one run's"
done
[[ $(ls "$work/shot/out" | wc -l) -eq 8 ]] || fail "the chunks wrote $(ls "$work/shot/out" | wc -l) frames, not 8"
echo "test-farm: a four-task Slurm array keyed 8 frames exactly as one run does"
