#!/usr/bin/env bash
# Keys a shot over many machines, or many processes of one, with GNU parallel: the frame list
# is cut into CHUNKS equal shares (huesift key --chunk K/CHUNKS) and parallel runs one
# `huesift key` a share, on this machine or on the hosts of --sshlogin.  The shares together
# write exactly what one run writes; each share is complete or reported failed on its own.
#
#   scripts/farm/parallel-shot.sh [-n CHUNKS] [-S SSHLOGIN]... [--huesift PATH] \
#       -- INPUT OUTPUT [huesift key options]
#
# OUTPUT must be an image sequence (out.####.png): a video is one file that only one run can
# write.  Every host needs huesift at PATH (default: huesift on its PATH) and must see INPUT,
# OUTPUT and any --settings file at the same paths (a shared folder).  Each share keys with one
# worker (-j 1) unless the options say otherwise: parallel itself runs one share a core on each
# host.  Pass --no-clobber to resume a stopped shot.  Exits 0 when every share succeeded, else 1.
set -euo pipefail

usage() {
  echo "usage: $0 [-n CHUNKS] [-S SSHLOGIN]... [--huesift PATH] -- INPUT OUTPUT [options]" >&2
  exit 2
}

chunks=""
huesift=huesift
logins=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    -n) chunks="${2:?}"; shift 2 ;;
    -S|--sshlogin) logins+=(--sshlogin "${2:?}"); shift 2 ;;
    --huesift) huesift="${2:?}"; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[[ $# -ge 2 ]] || usage
command -v parallel >/dev/null || { echo "$0: GNU parallel is not installed" >&2; exit 1; }
# One share a core of this machine by default; more shares balance uneven hosts better.
[[ -n "$chunks" ]] || chunks=$(nproc)
[[ "$chunks" =~ ^[1-9][0-9]*$ ]] || { echo "$0: -n $chunks is not a count of chunks" >&2; exit 2; }
workers=(-j 1)
for arg in "$@"; do
  [[ "$arg" == "-j" || "$arg" == --jobs* ]] && workers=()
done

# parallel quotes each argument for the remote shell itself (-q); {} is the share's number.
status=0
seq 1 "$chunks" | parallel --will-cite --halt never -q "${logins[@]}" \
  "$huesift" key "$@" "${workers[@]}" --chunk "{}/$chunks" --quiet || status=$?
if [[ $status -ne 0 ]]; then
  echo "$0: $status of $chunks chunks failed" >&2
  exit 1
fi
