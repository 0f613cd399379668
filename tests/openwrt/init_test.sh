#!/usr/bin/env bash
# Tests packaging/openwrt/velbo.init against a stand-in of OpenWrt's UCI readers and procd
# (stub.sh), in dash, the nearest Debian has to OpenWrt's ash: the settings file it writes from a
# UCI fixture, byte for byte, with its mode and owner; the hand-written file it uses while UCI
# holds no record; the values it refuses; the procd instance, the triggers and the signal.
#
#   usage: tests/openwrt/init_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "init_test: $*" >&2
  failures=$((failures + 1))
}
me=$(id -un)

# The stub's settings, changed by each case.
export STUB_CONFIG_DIR=$tmp/config STUB_USERS=$me STUB_ZONE=
render_dir=$tmp/var/etc/velbo
hand_written=$tmp/etc/velbo/velbo.ini
zone_file=$tmp/TZ
mkdir -p "$STUB_CONFIG_DIR" "$(dirname "$hand_written")"

# Runs one function of the init script with the stub; prints procd's calls and the script's
# standard error, then "status N".
run() { # function
  local status=0
  sh -c '
    . "$1"
    . "$2"
    RUN_USER=$3 RENDER_DIR=$4 HAND_WRITTEN=$5 ZONE_FILE=$6
    "$7"
  ' sh "$here/stub.sh" "$root/packaging/openwrt/velbo.init" "$me" "$render_dir" \
    "$hand_written" "$zone_file" "$1" 2>&1 || status=$?
  echo "status $status"
}

# Expects $1 (what came) to equal $2, for the case named $3.
expect() {
  [ "$1" = "$2" ] || fail "$3: expected
$2
got
$1"
}

# The instance start_service asks procd for, running as $1 (none: as root), with detail
# mode $2 and time zone $3.
instance() { # user verbose zone
  echo open_instance
  [ -z "$1" ] || echo "set_param user $1"
  printf '%s\n' "set_param command /usr/bin/velbo -c $render_dir/velbo.ini" \
    "set_param env VELBO_VERBOSE=$2 TZ=$3" "set_param respawn 3600 30 5" \
    "set_param stdout 1" "set_param stderr 1" "set_param no_new_privs 1" \
    "set_param file $render_dir/velbo.ini" close_instance "status 0"
}

# Expects the written settings to be readable by their owner ($1) alone, in a directory anyone
# may enter, with no temporary file left beside them.
expect_private() { # owner case
  local got
  got=$(stat -c '%a %U' "$render_dir/velbo.ini")
  expect "$got" "600 $1" "$2: mode and owner of the settings"
  got=$(stat -c '%a' "$render_dir")
  expect "$got" 755 "$2: mode of $render_dir"
  got=$(ls -A "$render_dir")
  expect "$got" velbo.ini "$2: files in $render_dir"
}

# --- UCI records: the settings written byte for byte --------------------------------------
cp "$here/velbo.uci" "$STUB_CONFIG_DIR/velbo"
got=$(run start_service)
expect "$got" "$(instance "$me" 0 UTC0)" "UCI records: start_service"
cmp "$render_dir/velbo.ini" "$here/rendered.ini" ||
  fail "UCI records: the settings differ from tests/openwrt/rendered.ini:
$(diff "$here/rendered.ini" "$render_dir/velbo.ini")"
expect_private "$me" "UCI records"

# A hand-written file beside UCI records is not read.
echo '[common]' >"$hand_written"
run start_service >/dev/null
cmp -s "$render_dir/velbo.ini" "$here/rendered.ini" ||
  fail "UCI records beside a hand-written file: the hand-written file was used"
rm "$hand_written"

# Without the velbo user the settings stay root's, and velbo runs as root.
got=$(STUB_USERS='' run start_service)
expect "$got" "velbo: no user $me (reinstalling the package makes it); velbo runs as root
logger -t velbo -p daemon.err no user $me (reinstalling the package makes it); velbo runs as root
$(instance '' 0 UTC0)" "no velbo user: start_service"
expect_private "$me" "no velbo user"

# --- No UCI record: the hand-written file, or UCI's common section alone -------------------
cp "$root/packaging/openwrt/velbo.config" "$STUB_CONFIG_DIR/velbo"
printf '[common]\nid = 1\ntoken = "t"\n[domain<a>]\ndomain = example.com\nprefix = www' \
  >"$hand_written"
got=$(run start_service)
expect "$got" "$(instance "$me" 1 UTC0)" "hand-written: start_service"
got=$(cat "$render_dir/velbo.ini")
# The file ends without a line feed: the script ends its last line.
expect "$got" "$(cat "$hand_written")
[common]
log = syslog" "hand-written: the settings"
expect_private "$me" "hand-written"

rm "$hand_written"
got=$(run start_service)
expect "$got" "$(instance "$me" 1 UTC0)" "no record, no hand-written file: start_service"
got=$(cat "$render_dir/velbo.ini")
expect "$got" "; Written by /etc/init.d/velbo from /etc/config/velbo at every start: change that instead.
[common]
log = \"syslog\"" "no record, no hand-written file: the settings"

# Detail mode: on unless "verbose" says it is off.
for c in "1|1" "yes|1" "on|1" "0|0" "no|0" "off|0" "|1" "junk|1"; do
  IFS='|' read -r verbose want <<<"$c"
  printf 'config common common\n\toption verbose %s\n' "'$verbose'" >"$STUB_CONFIG_DIR/velbo"
  got=$(run start_service | grep '^set_param env')
  expect "$got" "set_param env VELBO_VERBOSE=$want TZ=UTC0" "verbose '$verbose'"
done

# --- Values that cannot be written ----------------------------------------------------------
# A line break would end the line and start a key or section of its own: velbo is not started
# and the settings written before stay as they were.
for c in "common|common|token" "common|common|log" "home|record|prefix" "home|record|ipv6_suffix"; do
  IFS='|' read -r section type option <<<"$c"
  cp "$here/velbo.uci" "$STUB_CONFIG_DIR/velbo"
  run start_service >/dev/null
  printf "config common common\n\toption id 1\nconfig %s %s\n\toption domain example.com\n" \
    "$type" "$section" >"$STUB_CONFIG_DIR/velbo"
  printf "\toption %s 'x\n[common]\nid = 2'\n" "$option" >>"$STUB_CONFIG_DIR/velbo"
  got=$(run start_service)
  message="option $option of section $section in /etc/config/velbo holds a line break; velbo not started"
  expect "$got" "velbo: $message
logger -t velbo -p daemon.err $message
status 1" "line break in $section.$option: start_service"
  cmp -s "$render_dir/velbo.ini" "$here/rendered.ini" ||
    fail "line break in $section.$option: the settings written before changed"
  expect_private "$me" "line break in $section.$option"
done

# --- Time zone: from uci, else from the file OpenWrt writes it to, else UTC ----------------
cp "$here/velbo.uci" "$STUB_CONFIG_DIR/velbo"
echo 'EST5EDT,M3.2.0,M11.1.0' >"$tmp/zone"
for c in "CST-8|$tmp/zone|CST-8" "|$tmp/zone|EST5EDT,M3.2.0,M11.1.0" "|$tmp/none|UTC0"; do
  IFS='|' read -r zone file want <<<"$c"
  rm -f "$zone_file"
  [ ! -f "$file" ] || cp "$file" "$zone_file"
  got=$(STUB_ZONE=$zone run start_service | grep '^set_param env')
  expect "$got" "set_param env VELBO_VERBOSE=0 TZ=$want" "uci zone '$zone', zone file $file"
done

# --- Triggers and the signal ----------------------------------------------------------------
# The fixture names its own interfaces; without that option, wan and wan6.
got=$(run service_triggers)
expect "$got" "add_reload_trigger velbo
add_interface_trigger interface.* wan /etc/init.d/velbo check
add_interface_trigger interface.* wwan /etc/init.d/velbo check
status 0" "service_triggers with the trigger option"
rm "$STUB_CONFIG_DIR/velbo"
got=$(run service_triggers)
expect "$got" "add_reload_trigger velbo
add_interface_trigger interface.* wan /etc/init.d/velbo check
add_interface_trigger interface.* wan6 /etc/init.d/velbo check
status 0" "service_triggers without configuration"
got=$(run check)
expect "$got" "send_signal velbo * USR1
status 0" "check"

[ "$failures" -eq 0 ] || exit 1
echo "init_test: passed"
