#!/usr/bin/env bash
# A Slurm array job that keys a shot: each task of the array keys its equal share of the frames
# (huesift key --chunk slurm reads the task's place in the array), so that the shares together
# write exactly what one run writes.
#
#   sbatch --array=0-9 scripts/farm/slurm-shot.sbatch INPUT OUTPUT [huesift key options]
#
# Any evenly stepped array works (0-9, 1-10, 0-18:2); each task keys with the CPUs Slurm gave it
# (-c / --cpus-per-task, default 1).  OUTPUT must be an image sequence (out.####.png), in a
# folder every node sees; HUESIFT names the program when it is not on the nodes' PATH.  A task
# that fails exits 1 and Slurm marks it so.  A task whose node is lost is requeued and runs
# again elsewhere: with --no-clobber it keeps the frames it had written (each frame is renamed
# into place whole), and a resubmitted array resumes the same way.
#SBATCH --job-name=huesift-shot
#SBATCH --requeue
#SBATCH --output=huesift-shot-%A_%a.log
set -euo pipefail
exec "${HUESIFT:-huesift}" key "$@" --chunk slurm -j "${SLURM_CPUS_PER_TASK:-1}" --quiet
