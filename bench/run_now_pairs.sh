#!/bin/sh
# Run Now beside `find -exec mv -t`, in interleaved pairs within one hyperfine
# run: Mirabo, then find, on a tree made afresh before each, PAIRS times. With
# the rule `none` (a rule that matches nothing) the two leave the tree as it
# was: it is made once, and each run follows one run of its own that warms
# the caches; the baseline is then `find` alone. Load
# on a shared machine comes and goes; a pair's two runs meet nearly the same
# load, so the ratio of each pair is steadier than the ratio of two means
# taken apart. Prints each pair's ratio, their median, spread and mean, and
# the load average before and after.
#
#   bench/run_now_pairs.sh BUILD DIR FILES tree|flat [PAIRS] [pdf|none]
#
# BUILD is a Release build folder; DIR a scratch folder on a real disk.
set -eu
build=$1
dir=$2
files=$3
layout=$4
pairs=${5:-7}
rule=${6:-pdf}
driver=$build/bench/mirabo_engine_driver
json=$(mktemp)
list=$(seq -s, 1 "$pairs")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# The folder is removed before each run: refuse anything hyperfine's command
# line would split or that is not a scratch folder of its own.
case $dir$driver in
  *[!A-Za-z0-9/._-]*) echo "DIR and BUILD must be plain paths (letters, digits, / . _ -)" >&2; exit 2 ;;
esac
case $files in ''|*[!0-9]*) echo "FILES must be a number" >&2; exit 2 ;; esac
case $layout in tree|flat) ;; *) echo "the layout is tree or flat" >&2; exit 2 ;; esac
case $rule in pdf|none) ;; *) echo "the rule is pdf or none" >&2; exit 2 ;; esac
case $dir in
  /|/*/) echo "DIR must be a folder of its own, without a trailing /" >&2; exit 2 ;;
  /?*) ;;
  *) echo "DIR must be an absolute path" >&2; exit 2 ;;
esac
generate="rm -rf $dir && $driver --generate $dir --files $files --layout $layout >/dev/null"
if [ "$rule" = pdf ]; then
  hyperfine -N --style basic --runs 1 -L pair "$list" \
    --prepare "sh -c '$generate'" \
    --export-json "$json" \
    "$driver --run $dir" \
    "find $dir/In -name '*.pdf' -exec mv -t $dir/X {} +" >/dev/null
else
  sh -c "$generate"
  hyperfine -N --style basic --runs 1 --warmup 1 -L pair "$list" \
    --export-json "$json" \
    "$driver --run $dir --rule none" \
    "find $dir/In -name '*.pdf'" >/dev/null
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 - "$json" "$files" "$layout" "$load_before" "$load_after" "$rule" <<'EOF'
import json, statistics, sys
path, files, layout, before, after, rule = sys.argv[1:]
baseline = "find+mv" if rule == "pdf" else "find"
results = json.load(open(path))["results"]
mirabo = {r["parameters"]["pair"]: r for r in results if "engine_driver" in r["command"]}
find = {r["parameters"]["pair"]: r for r in results if r["command"].startswith("find")}
ratios = []
for pair in sorted(mirabo, key=int):
    m, f = mirabo[pair]["times"][0], find[pair]["times"][0]
    ratios.append(m / f)
    print(f"pair {pair}: Mirabo {m:.3f} s (user {mirabo[pair]['user']:.2f}, system {mirabo[pair]['system']:.2f}), "
          f"{baseline} {f:.3f} s, ratio {m / f:.2f}")
m_times = [mirabo[p]["times"][0] for p in mirabo]
f_times = [find[p]["times"][0] for p in find]
print(f"{files} files, {layout}, rule {rule}: ratio median {statistics.median(ratios):.2f}, "
      f"range {min(ratios):.2f}-{max(ratios):.2f}, mean {statistics.mean(ratios):.2f} "
      f"± {statistics.stdev(ratios) if len(ratios) > 1 else 0:.2f} over {len(ratios)} pairs; "
      f"Mirabo median {statistics.median(m_times):.3f} s, {baseline} median {statistics.median(f_times):.3f} s; "
      f"load {before} before, {after} after")
EOF
rm -f "$json"
