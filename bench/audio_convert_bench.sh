#!/usr/bin/env bash
# audio-convert against sox and ffmpeg on the same 5-minute stereo 44.1 kHz
# FLAC, Ogg Vorbis and MP3 files, as they are and resampled to 22,050 Hz.
# With a rate audio-convert also mixes down to one channel, so sox and ffmpeg
# are asked for one channel too. Prints the median wall time of each and the
# ratio of the others' times to audio-convert's (above 1: audio-convert is
# faster). The runs of the three programs are interleaved so that load from
# elsewhere on the machine falls on all of them alike.
#
# usage: bench/audio_convert_bench.sh [RUNS] [AUDIO_CONVERT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
tool=${2:-$root/build/bin/audio-convert}
for p in sox ffmpeg flac oggenc lame; do
  command -v $p >/dev/null || { echo "$p is needed" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "build audio-convert first ($tool)" >&2; exit 1; }

work=$(mktemp -d /tmp/zolt-audiobench-XXXXXX)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 300 pinknoise sine 330 vol 0.5
flac -s "$work/src.wav" -o "$work/in.flac"
oggenc -Q -q 5 "$work/src.wav" -o "$work/in.ogg"
lame --quiet -b 192 "$work/src.wav" "$work/in.mp3"
sox "$work/in.mp3" -n stat >/dev/null 2>&1 || { echo "sox cannot read MP3 (libsox-fmt-mp3)" >&2; exit 1; }

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2] + v[NR/2+1]) / 2)}'; }

# Other work on the machine moves every figure: the load goes with them.
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-6s %-12s %16s %10s %10s %10s %10s\n" format mode audio-convert/ms sox/ms ffmpeg/ms sox/ours ffmpeg/ours
for fmt in flac ogg mp3; do
  in="$work/in.$fmt" out="$work/out.wav"
  for mode in as-is rate-22050; do
    ours=() soxs=() ffs=()
    for ((r = 0; r < runs; r++)); do
      if [ $mode = as-is ]; then
        ours+=($(ms "$tool" "$in" "$out"))
        soxs+=($(ms sox "$in" -b 16 "$out"))
        ffs+=($(ms ffmpeg -nostdin -y -v error -i "$in" "$out"))
      else
        ours+=($(ms "$tool" "$in" "$out" --rate 22050))
        soxs+=($(ms sox "$in" -b 16 -c 1 "$out" rate 22050))
        ffs+=($(ms ffmpeg -nostdin -y -v error -i "$in" -ac 1 -ar 22050 "$out"))
      fi
    done
    o=$(printf "%s\n" "${ours[@]}" | median)
    s=$(printf "%s\n" "${soxs[@]}" | median)
    f=$(printf "%s\n" "${ffs[@]}" | median)
    printf "%-6s %-12s %16s %10s %10s %10s %10s\n" $fmt $mode $o $s $f \
      $(awk -v a=$s -v b=$o 'BEGIN {printf "%.2f", a / b}') $(awk -v a=$f -v b=$o 'BEGIN {printf "%.2f", a / b}')
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
