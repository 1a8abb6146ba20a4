#!/usr/bin/env bash
# The long run: 20,000 vehicles over the four lane cameras in at most 15 minutes, the vehicle
# service failing one query in ten and down for 45 s in the middle, a camera dropping out every few
# hundred vehicles. Samples the console's resident memory while it runs and checks the journal
# against the logs and the vehicle ledger afterwards (tools/longrun/check_run.py). Not a CI step.
#   LONGRUN_VEHICLES (20000), LONGRUN_MINUTES (14), LONGRUN_SEED (9), DORUVURA_LONGRUN_ROOT (temporary)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${DORUVURA_BUILD_DIR:-build}
if [[ -f "$BUILD_DIR/build.ninja" ]]; then
  cmake --build "$BUILD_DIR" --target doruvura doruvura-sitesim doruvura-diag >/dev/null
else
  scripts/build.sh >/dev/null
fi
VEHICLES=${LONGRUN_VEHICLES:-20000}
MINUTES=${LONGRUN_MINUTES:-14}
WORK=${DORUVURA_LONGRUN_ROOT:-$(mktemp -d -t doruvura-longrun.XXXXXX)}
ROOT="$WORK/root"
mkdir -p "$ROOT/bin" "$WORK/runtime"
chmod 700 "$WORK/runtime"
export XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/config" DORUVURA_MACHINE_STORE="$WORK/machine.ini"

python3 tools/longrun/make_scenario.py --out "$WORK" --vehicles "$VEHICLES" --minutes "$MINUTES" \
  --seed "${LONGRUN_SEED:-9}"
FAULTS=()
while IFS= read -r fault; do FAULTS+=(--fault "$fault"); done <"$WORK/sitesim-faults.txt"
"$BUILD_DIR/bin/doruvura-sitesim" --port 0 --vehicles "$WORK/vehicles.json" "${FAULTS[@]}" \
  >"$WORK/sitesim.out" 2>"$WORK/sitesim.err" &
SITESIM=$!
CONSOLE=
trap 'kill $SITESIM 2>/dev/null || true; [[ -n "$CONSOLE" ]] && kill $CONSOLE 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do [[ -s "$WORK/sitesim.out" ]] && break; sleep 0.1; done
PORT=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["port"])' "$WORK/sitesim.out")

cp scripts/demo/FormLayout.ini "$ROOT/bin/FormLayout.ini"
echo "EMISSIONSERVICEURL=http://127.0.0.1:$PORT/" >>"$ROOT/bin/FormLayout.ini"
cp scripts/demo/HDCamera.ini "$ROOT/HDCamera.ini"

echo "long run: $VEHICLES vehicles over $MINUTES min; program folder $ROOT"
START=$(date +%s)
"$BUILD_DIR/bin/doruvura" --root "$ROOT" --simulate "$WORK/scenario.json" --first-tick 1000 --headless \
  >"$WORK/console.out" 2>"$WORK/console.err" &
CONSOLE=$!
# Resident memory against the recognitions delivered so far, every two seconds while it runs.
JOURNAL="$ROOT/sim/journal.jsonl"
echo "seconds,callbacks,rss_kb" >"$WORK/rss.csv"
while kill -0 "$CONSOLE" 2>/dev/null; do
  RSS=$(awk '/^VmRSS:/ {print $2}' "/proc/$CONSOLE/status" 2>/dev/null || true)
  DELIVERED=$(grep -c '"call":"callback"' "$JOURNAL" 2>/dev/null || true)
  [[ -n "$RSS" ]] && echo "$(($(date +%s) - START)),${DELIVERED:-0},$RSS" >>"$WORK/rss.csv"
  sleep 2
done
STATUS=0
wait "$CONSOLE" || STATUS=$?
CONSOLE=
SECONDS_TAKEN=$(($(date +%s) - START))
echo "console exit status: $STATUS"
python3 tools/longrun/check_run.py --root "$ROOT" --scenario "$WORK/scenario.json" --vehicles "$WORK/vehicles.json" \
  --rss "$WORK/rss.csv" --seconds "$SECONDS_TAKEN" --diag "$BUILD_DIR/bin/doruvura-diag"
[[ $STATUS -eq 0 ]]
