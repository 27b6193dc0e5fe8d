#!/usr/bin/env bash
# make fresh-check: do the two set-up commands work on a fresh Debian machine?
#
# Bootstraps a pristine Debian bookworm root with debootstrap (variant minbase, plus make, git
# and ca-certificates: nothing that the project's own install step should bring), keeps it as
# a tarball, and on every run unpacks it afresh, copies `git archive HEAD` into /root/huesift,
# mounts /proc, /sys and /dev, and runs `make run` and then `make test` there with chroot, in
# an empty environment, as a newcomer would.  The packages come from the mirror that this
# machine's own apt sources name.  Each command's exit status and first error line close the
# log.
#
# Variables:
#   FRESH_DIR            the tarball, the unpacked root and the logs (default: build-fresh/)
#   FRESH_KEEP=1         keep the unpacked root after a failure, for inspection; =always keeps
#                        it after a success too
#   FRESH_REBOOTSTRAP=1  bootstrap the tarball anew (it is otherwise made once and reused)
#   FRESH_MIRROR, FRESH_SECURITY_MIRROR   mirrors to use instead of those apt's sources name
#   FRESH_COMMANDS       the commands, comma-separated (default: "make run,make test"); for
#                        looking into one failure without the other's minutes
#   JOBS                 parallel jobs for both commands (default: every processor)
set -euo pipefail

suite=bookworm
includes=make,git,ca-certificates
repo=$(cd "$(dirname "$0")/.." && pwd)
fresh_dir=${FRESH_DIR:-$repo/build-fresh}
keep=${FRESH_KEEP:-0}
jobs=${JOBS:-$(nproc)}
chroot_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

say() { echo "fresh-check: $*"; }
die() {
  say "$*" >&2
  exit 1
}

# debootstrap, mount and chroot need root.
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || die "needs root: run it as root or install sudo"
  exec sudo env FRESH_DIR="$fresh_dir" FRESH_KEEP="$keep" JOBS="$jobs" \
    FRESH_REBOOTSTRAP="${FRESH_REBOOTSTRAP:-}" FRESH_MIRROR="${FRESH_MIRROR:-}" \
    FRESH_SECURITY_MIRROR="${FRESH_SECURITY_MIRROR:-}" FRESH_COMMANDS="${FRESH_COMMANDS:-}" \
    "$0" "$@"
fi

# A mount namespace of our own: the mounts below never show on this machine, nor propagate
# back to its /dev, and the kernel drops them if this script is killed outright.
if [[ -z ${HUESIFT_FRESH_NAMESPACE:-} ]] && unshare --mount --propagation private true 2>/dev/null
then
  HUESIFT_FRESH_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

"$repo/scripts/install-deps.sh" --fresh-check

mkdir -p "$fresh_dir"
fresh_dir=$(realpath "$fresh_dir")
# One check at a time in a folder: a second would unpack over the first's root.
exec 9>"$fresh_dir/lock"
flock -n 9 || die "another fresh-check is running in $fresh_dir"
root=$fresh_dir/root
log=$fresh_dir/fresh-check.log
# The log's copy of the output outlives a Ctrl-C, so that the results still reach it.
exec 3>&1 4>&2
exec > >(trap '' INT TERM && exec tee "$log") 2>&1
tee_pid=$!

# ---- This machine's apt sources -------------------------------------------------------------
# Prints "URI SUITE" for every enabled source of binary packages, from the one-line format
# (sources.list, sources.list.d/*.list) and the deb822 format (sources.list.d/*.sources).
apt_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//g' "$f" | awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk '
      function flush(   t, u, s, nu, ns, i, j) {
        if (tolower(field["enabled"]) != "no" && (" " field["types"] " ") ~ / deb /) {
          nu = split(field["uris"], u, /[ \t]+/)
          ns = split(field["suites"], s, /[ \t]+/)
          for (i = 1; i <= nu; ++i)
            for (j = 1; j <= ns; ++j)
              if (u[i] != "" && s[j] != "") print u[i], s[j]
        }
        delete field
        name = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (name != "") field[name] = field[name] " " $0; next }
      {
        colon = index($0, ":")
        if (colon == 0) next
        name = tolower(substr($0, 1, colon - 1))
        field[name] = substr($0, colon + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", field[name])
      }
      END { flush() }' "$f"
  done
}

# The first network mirror whose suite matches: the suite itself, else any release of the same
# archive (a mirror of another release serves this one too).
pick_mirror() {
  local exact=$1 pattern=$2
  awk -v exact="$exact" -v pattern="$pattern" '
    $1 !~ /^https?:\/\// { next }
    $2 == exact && first == "" { first = $1 }
    $2 ~ pattern && other == "" { other = $1 }
    END { print (first != "" ? first : other) }' <<<"$sources"
}

sources=$(apt_sources)
mirror=${FRESH_MIRROR:-$(pick_mirror "$suite" '^[a-z]+$')}
security=${FRESH_SECURITY_MIRROR:-$(pick_mirror "$suite-security" '-security$')}
[[ -n $mirror ]] || die "no Debian mirror in this machine's apt sources (set FRESH_MIRROR)"
[[ -n $security ]] ||
  die "no security mirror in this machine's apt sources (set FRESH_SECURITY_MIRROR)"
say "mirror $mirror, security suite from $security"

# ---- Mounts, stray processes and the root's removal -----------------------------------------
mounted=()  # the mounts made for the chroot, in order

# Every mount point at or below $1, deepest first.
mounts_under() {
  awk -v d="$1" '{ p = $5; gsub(/\\040/, " ", p); if (p == d || index(p, d "/") == 1) print p }' \
    /proc/self/mountinfo | sort -r
}

unmount_under() {
  local m
  while IFS= read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m" || say "cannot unmount $m" >&2
  done < <(mounts_under "$1")
}

# Ends what still runs inside the root (a build, a test, wine's server): first politely.
stop_processes_inside() {
  local signal p r found
  for signal in TERM KILL; do
    found=0
    for p in /proc/[0-9]*; do
      r=$(readlink "$p/root" 2>/dev/null) || continue
      [[ $r == "$1" || $r == "$1"/* ]] || continue
      kill -s "$signal" "${p#/proc/}" 2>/dev/null && found=1
    done
    [[ $found -eq 1 ]] || return 0
    sleep 2
  done
}

# Removes a root only once nothing is mounted in it: never through a mount into this machine.
remove_root() {
  [[ -e $1 ]] || return 0
  stop_processes_inside "$1"
  unmount_under "$1"
  if [[ -n $(mounts_under "$1") ]]; then
    say "$1 still has mounts; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

mount_inside() {  # mount_inside POINT MOUNT-ARGUMENTS...
  local point=$root$1
  shift
  mkdir -p "$point"
  mount "$@" "$point"
  mounted+=("$point")
}

# ---- Results ----------------------------------------------------------------------------------
IFS=, read -ra names <<<"${FRESH_COMMANDS:-make run,make test}"
declare -A status=() took=() first_error=()

# The first line that reads as an error (a compiler's, CMake's, make's, apt's or a failed
# test's), else the last line; ctest's progress lines are passed over.
first_error_line() {
  local line
  line=$(grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$1" |
    grep -m1 -E '\b(error|Error|ERROR)\b|^E: |FAILED|\*\*\*Failed|: Failure$|[Ff]atal|Segmentation fault') ||
    line=$(grep -v '^[[:space:]]*$' "$1" | tail -n1) || true
  echo "${line:-(no output)}"
}

started=$SECONDS
finished=0
current=""  # the command running now, and since when
current_start=0

minutes() { echo "$(($1 / 60))m$(($1 % 60))s"; }

report() {
  local name outcome failed=0
  echo
  for name in "${names[@]}"; do
    if [[ -z ${status[$name]:-} ]]; then
      outcome="not run"
      [[ $name != "$current" ]] || outcome="interrupted after $(minutes $((SECONDS - current_start)))"
      failed=1
    elif [[ ${status[$name]} == 0 ]]; then
      outcome="passed (exit 0, ${took[$name]})"
    else
      outcome="FAILED (exit ${status[$name]}, ${took[$name]}): ${first_error[$name]}"
      failed=1
    fi
    say "$name: $outcome"
  done
  [[ $finished -eq 1 ]] || failed=1
  say "$( ((failed)) && echo FAILED || echo passed) in $(minutes $((SECONDS - started)))" \
    "on $(git -c safe.directory='*' -C "$repo" rev-parse --short HEAD); log: $log"
  return $failed
}

cleanup() {
  local rc=$?
  trap '' INT TERM
  set +e
  stop_processes_inside "$root"
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; --i)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
  unmount_under "$root"
  if [[ $keep == always || ($keep == 1 && $rc -ne 0) ]]; then
    say "kept the root for inspection, nothing mounted in it: $root"
  else
    remove_root "$root"
  fi
  remove_root "$fresh_dir/bootstrap"
  report || [[ $rc -ne 0 ]] || rc=1
  exec 1>&3 2>&4
  wait "$tee_pid" 2>/dev/null
  exit "$rc"
}
trap cleanup EXIT
trap 'say interrupted; exit 130' INT
trap 'say terminated; exit 143' TERM

# ---- The pristine root, bootstrapped once ------------------------------------------------------
arch=$(dpkg --print-architecture)
tarball=$fresh_dir/$suite-$arch-minbase-$(echo "$includes" | tr , -).tar.gz
if [[ ! -f $tarball || -n ${FRESH_REBOOTSTRAP:-} ]]; then
  say "bootstrapping $suite ($arch, minbase + $includes) into $tarball"
  remove_root "$fresh_dir/bootstrap"
  if ! debootstrap --variant=minbase --include="$includes" --arch="$arch" \
    "$suite" "$fresh_dir/bootstrap" "$mirror"; then
    cp "$fresh_dir/bootstrap/debootstrap/debootstrap.log" "$fresh_dir/debootstrap.log" || true
    die "debootstrap failed; its log: $fresh_dir/debootstrap.log"
  fi
  # Nothing of this machine's stays in the tarball, and apt's lists and downloaded packages
  # go too, as on a freshly installed machine.
  rm -f "$fresh_dir/bootstrap/etc/hostname" "$fresh_dir/bootstrap/etc/resolv.conf"
  rm -rf "$fresh_dir/bootstrap/var/lib/apt/lists/"* "$fresh_dir/bootstrap/var/cache/apt/"*.bin \
    "$fresh_dir/bootstrap/var/cache/apt/archives/"*.deb
  tar -C "$fresh_dir/bootstrap" --numeric-owner -czf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  remove_root "$fresh_dir/bootstrap"
fi

# ---- Unpacked afresh, with this commit and this machine's mirror and name service ------------
remove_root "$root"
mkdir -p "$root"
tar -C "$root" --numeric-owner -xzf "$tarball"
commit=$(git -c safe.directory='*' -C "$repo" rev-parse --short HEAD)
if [[ -n $(git -c safe.directory='*' -C "$repo" status --porcelain --untracked-files=no) ]]; then
  say "checking HEAD ($commit): the uncommitted changes are not part of it" >&2
fi
mkdir -p "$root/root"
git -c safe.directory='*' -C "$repo" archive --format=tar --prefix=huesift/ HEAD |
  tar -C "$root/root" -x
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
cp -L --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
[[ -f $root/etc/hosts ]] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost\n' >"$root/etc/hosts"
# The network's own trust, as for the mirror: a certificate authority that this machine added
# locally (a proxy's, say) is trusted inside too, by the system's store and by npm, which keeps a
# store of its own otherwise.  The project itself adds none.
local_cas=(/usr/local/share/ca-certificates/*.crt)
if [[ -e ${local_cas[0]} ]]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -L "${local_cas[@]}" "$root/usr/local/share/ca-certificates/"
  chroot "$root" /usr/sbin/update-ca-certificates >/dev/null
  echo "cafile=/etc/ssl/certs/ca-certificates.crt" >>"$root/etc/npmrc"
  say "trusting this machine's local certificate authorities: ${local_cas[*]##*/}"
fi
# Packages installed in a chroot must not start their services on this machine.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

mount_inside /proc -t proc -o nosuid,nodev,noexec proc
mount_inside /sys -t sysfs -o nosuid,nodev,noexec,ro sysfs
mount_inside /dev --bind /dev
mount_inside /dev/pts --bind /dev/pts
mount_inside /dev/shm -t tmpfs -o nosuid,nodev,mode=1777 shm

# ---- The two commands ---------------------------------------------------------------------------
# run_inside COMMAND NUMBER: runs the command in /root/huesift inside the root, in an empty
# environment (but for JOBS, which the Makefile reads) and with the default disposition of every
# signal, in the background so that a signal to this script acts at once.
run_inside() {
  local name=$1 slug=$2-${1//[^A-Za-z0-9._=-]/-} words
  read -ra words <<<"$name"
  local cmd_log=$fresh_dir/logs/$slug.log status_file=$fresh_dir/logs/$slug.status
  current=$name
  current_start=$SECONDS
  say "---- $name, in $root"
  (
    rc=0
    chroot "$root" /usr/bin/env --default-signal -i HOME=/root PATH="$chroot_path" TERM=dumb \
      JOBS="$jobs" /bin/sh -c 'cd /root/huesift && exec "$@"' sh "${words[@]}" </dev/null 2>&1 ||
      rc=$?
    echo "$rc" >"$status_file"
  ) | (trap '' INT TERM && exec tee "$cmd_log") &
  wait $! || true
  took[$name]=$(minutes $((SECONDS - current_start)))
  current=""
  [[ -f $status_file ]] || return 0
  status[$name]=$(<"$status_file")
  [[ ${status[$name]} == 0 ]] || first_error[$name]=$(first_error_line "$cmd_log")
}

rm -rf "$fresh_dir/logs"
mkdir -p "$fresh_dir/logs"
failures=0
for i in "${!names[@]}"; do
  name=${names[i]}
  run_inside "$name" "$((i + 1))"
  [[ ${status[$name]:-} == 0 ]] || failures=$((failures + 1))
done
finished=1
[[ $failures -eq 0 ]]
