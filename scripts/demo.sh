#!/usr/bin/env bash
# A morning at the gate: builds everything, starts the site's stand-in services on a free
# loopback port and the console with the camera simulator. With a display the window is shown,
# without one the console runs headless and prints its memo. Ends by itself within a minute and
# prints a summary read from the console's vehicle ledger.
set -euo pipefail
cd "$(dirname "$0")/.."
# The first build takes minutes: one line shows how far it is, the output goes to a log.
BUILD_LOG=$(mktemp -t doruvura-build.XXXXXX)
if ! scripts/build.sh 2>&1 | scripts/build-progress.sh "$BUILD_LOG"; then
  echo "the build failed; the end of its output ($BUILD_LOG):" >&2
  tail -n 40 "$BUILD_LOG" >&2
  exit 1
fi
rm -f "$BUILD_LOG"
BUILD_DIR=${DORUVURA_BUILD_DIR:-build}
DEMO=scripts/demo
WORK=${DORUVURA_DEMO_ROOT:-$(mktemp -d -t doruvura-demo.XXXXXX)}
ROOT="$WORK/root"
mkdir -p "$ROOT/bin" "$WORK/runtime"
chmod 700 "$WORK/runtime"
export XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/config" DORUVURA_MACHINE_STORE="$WORK/machine.ini"

# The vehicle service answers 503 for a while in the middle of the morning.
"$BUILD_DIR/bin/doruvura-sitesim" --port 0 --vehicles "$DEMO/vehicles.json" \
  --fault '30000={"status":503,"body":"{\"code\":503,\"msg\":\"服务维护中\"}","contentType":"application/json"}' \
  --fault '37500={}' >"$WORK/sitesim.out" 2>"$WORK/sitesim.err" &
SITESIM=$!
trap 'kill $SITESIM 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do [[ -s "$WORK/sitesim.out" ]] && break; sleep 0.1; done
PORT=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["port"])' "$WORK/sitesim.out")

cp "$DEMO/FormLayout.ini" "$ROOT/bin/FormLayout.ini"
echo "EMISSIONSERVICEURL=http://127.0.0.1:$PORT/" >>"$ROOT/bin/FormLayout.ini"
cp "$DEMO/HDCamera.ini" "$ROOT/HDCamera.ini"

# Lane B's second video camera is a real RTSP stream (a test pattern from doruvura-rtspsim) when
# the RTSP server package was there to build it: the simulator leaves RTSP channels real.
if [[ -x "$BUILD_DIR/bin/doruvura-rtspsim" ]]; then
  "$BUILD_DIR/bin/doruvura-rtspsim" --width 640 --height 360 --fps 15 >"$WORK/rtspsim.out" 2>"$WORK/rtspsim.err" &
  RTSPSIM=$!
  trap 'kill $SITESIM $RTSPSIM 2>/dev/null || true' EXIT
  for _ in $(seq 1 50); do [[ -s "$WORK/rtspsim.out" ]] && break; sleep 0.1; done
  RTSP_PORT=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["port"])' "$WORK/rtspsim.out")
  echo "RtspUrl4=rtsp://127.0.0.1:$RTSP_PORT/stream" >>"$ROOT/HDCamera.ini"
  printf 'BMIDSCREEN2=4\nBMIDREFRESH2=2\n' >>"$ROOT/bin/FormLayout.ini"
  echo "RTSP camera stand-in on rtsp://127.0.0.1:$RTSP_PORT/stream (lane B second video camera, screen 4)"
fi

ARGS=(--root "$ROOT" --simulate "$DEMO/scenario.json" --first-tick 1000)
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then ARGS+=(--headless); fi
echo "vehicle service stand-in on 127.0.0.1:$PORT; program folder $ROOT"
"$BUILD_DIR/bin/doruvura" "${ARGS[@]}" 2>"$WORK/console.err"
python3 "$DEMO/summary.py" "$ROOT" "$BUILD_DIR/bin/doruvura-diag"
