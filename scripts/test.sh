#!/usr/bin/env bash
# Installs what is missing, checks the formatting and the code's shape,
# builds, and runs every test: the programs alone
# as a packager builds them (Release, without the tests) and their install,
# the core, storage, download-pipeline, network and sign-in tests under
# AddressSanitizer+UBSan and under ThreadSanitizer (with the engine's own
# suites), the saved fuzz corpus under AddressSanitizer+UBSan, then the full
# suite in a normal build. Ends with ctest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# First, and in seconds: formatting (clang-format, black), pyflakes, and the
# checks of the code's shape (scripts/checks/).
echo "== style"
scripts/check-style.sh

echo "== build (warnings as errors)"
scripts/build.sh build

# The shipped programs as a packager builds them: Release (GCC warns at -O3
# where it does not at -O2), warnings as errors, BUILD_TESTING off and GTest
# out of reach; then installed into a scratch prefix, where the terminal
# program must run.
echo "== build of the programs alone (Release, no tests, no GTest) and their install"
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install build-release --prefix "$staging/usr" >/dev/null
for installed in lib/ferrovane/ferrovane lib/ferrovane/ferrovane-cli lib/ferrovane/libNimbraDL.so \
  lib/ferrovane/libVantorSSO.so lib/ferrovane/skin/ZELRes_Tarsk.zip bin/ferrovane bin/ferrovane-cli; do
  [[ -e "$staging/usr/$installed" ]] || { echo "not installed: $installed"; exit 1; }
done
HOME="$staging" XDG_DATA_HOME="$staging/data" "$staging/usr/bin/ferrovane-cli" --help >/dev/null
# The sanitizer trees build only the programs of the suites they run.
sanitized_targets=(test_platform test_core
  test_storage_db test_storage_records test_storage_rules test_storage_config
  test_storage_instances storage_instance_probe test_storage_confpack ferrovane-confpack
  test_download_pipeline NimbraDL
  test_net_wire test_net_report test_net_client
  login_flag_tests login_module_tests sso_component_tests sso_session_holder VantorSSO)
# The fuzz targets' corpus, replayed by a plain main.
fuzz_replays=(fuzz_policy_replies_replay fuzz_action_reply_replay fuzz_xqos_packer_replay
  fuzz_login_frame_replay fuzz_login_reply_replay fuzz_web_navigation_replay
  fuzz_engine_response_replay fuzz_control_record_replay)
echo "== build with AddressSanitizer + UBSan"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DFERROVANE_SANITIZE=address -- \
  "${sanitized_targets[@]}" "${fuzz_replays[@]}"
# ThreadSanitizer also runs the engine's own suites: its network, disk and hash threads.
tsan_targets=("${sanitized_targets[@]}" engine_parts_tests engine_socket_tests engine_delay_tests engine_download_tests
  engine_hostile_tests engine_helper_tests engine_small_files_tests)
echo "== build with ThreadSanitizer"
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DFERROVANE_SANITIZE=thread -- "${tsan_targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
status=0
# ctest in a sanitizer tree. A test that failed only because LeakSanitizer's
# own tracer crashed at its exit (a rare fault of the runtime, after the test
# passed) runs once more; every other failure stands.
sanitized_ctest() {
  local tree=$1
  shift
  ctest --test-dir "$tree" "$@" && return 0
  python3 scripts/lsan_tracer_crash.py "$tree" || return 1
  ctest --test-dir "$tree" --rerun-failed --output-on-failure
}
# The download pipeline runs the modules, the engine and the controller
# together; sign-in loads its component with dlopen and runs its thread.
sanitized_suites=(-L 'core|storage|download|net|login' -LE 'slow|engine|fuzz|apps')
echo "== tests under AddressSanitizer + UBSan (core, storage, download pipeline, network, sign-in, fuzz corpus)"
sanitized_ctest build-asan "${sanitized_suites[@]}" --output-on-failure -j "$jobs" || status=1
sanitized_ctest build-asan -L fuzz --output-on-failure -j "$jobs" || status=1
echo "== tests under ThreadSanitizer (core, storage, download pipeline, network, sign-in, engine)"
sanitized_ctest build-tsan "${sanitized_suites[@]}" --output-on-failure -j "$jobs" || status=1
sanitized_ctest build-tsan -L engine -LE 'slow|download|fileserver|wan' --output-on-failure -j "$jobs" || status=1
# The windowed program's tests (label desktop) start their own Xvfb and trayer.
# One job more than cores: most tests wait on servers, sockets, displays and
# timers rather than the CPU (the whole suite took 519 s at three jobs on two
# cores, 748 s at two).
echo "== all tests"
ctest --test-dir build --output-on-failure -j "$((jobs + 1))" || status=1
exit $status
