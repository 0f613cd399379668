# shellcheck shell=dash
# A stand-in for what OpenWrt's rc.common gives an init script: the UCI readers of
# /lib/functions.sh (config_load, config_get, config_get_bool, config_foreach, user_exists),
# procd's calls of /lib/functions/procd.sh and the uci and logger commands. The readers keep
# OpenWrt's model: each option in a shell variable CONFIG_<section>_<option>, a list's items
# joined by one space, anonymous sections named cfg<N>. procd's calls print one line each on
# standard output: the function's name without "procd_", then its arguments; logger prints
# its arguments on standard error, as the script's own messages go.
#
# Set by the test: STUB_CONFIG_DIR (where config_load finds velbo), STUB_USERS (the names
# user_exists knows), STUB_ZONE (what uci says the time zone is, or empty).

STUB_SECTIONS=
STUB_COUNT=0

package() { :; }

config() {
	STUB_COUNT=$((STUB_COUNT + 1))
	STUB_SECTION=${2:-cfg$STUB_COUNT}
	STUB_SECTIONS="$STUB_SECTIONS $STUB_SECTION"
	config_set "$STUB_SECTION" TYPE "$1"
}

option() {
	config_set "$STUB_SECTION" "$1" "$2"
}

list() {
	local joined
	config_get joined "$STUB_SECTION" "$1"
	config_set "$STUB_SECTION" "$1" "${joined:+$joined }$2"
}

config_set() {
	eval "CONFIG_$1_$2=\$3"
}

config_load() {
	local file="$STUB_CONFIG_DIR/$1"
	STUB_SECTIONS=
	STUB_COUNT=0
	[ -f "$file" ] || return 0
	# UCI's file syntax is shell syntax over config, option and list.
	# shellcheck source=/dev/null
	. "$file"
}

config_get() { # variable section option [default]
	eval "$1=\${CONFIG_$2_$3:-\$4}"
}

config_get_bool() {
	local value
	config_get value "$2" "$3"
	case "$value" in
	1 | on | true | yes | enabled) value=1 ;;
	0 | off | false | no | disabled) value=0 ;;
	*) value=$4 ;;
	esac
	eval "$1=\$value"
}

config_foreach() { # function type
	local section type
	for section in $STUB_SECTIONS; do
		config_get type "$section" TYPE
		[ "$type" = "$2" ] && "$1" "$section"
	done
	return 0
}

user_exists() {
	case " $STUB_USERS " in *" $1 "*) return 0 ;; esac
	return 1
}

uci() { [ -n "$STUB_ZONE" ] && echo "$STUB_ZONE"; }
logger() { echo "logger $*" >&2; }

procd_open_instance() { echo open_instance "$@"; }
procd_set_param() { echo set_param "$@"; }
procd_close_instance() { echo close_instance; }
procd_add_reload_trigger() { echo add_reload_trigger "$@"; }
procd_add_interface_trigger() { echo add_interface_trigger "$@"; }
procd_send_signal() { echo send_signal "$@"; }
