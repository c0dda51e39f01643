#!/usr/bin/env bash
# Installs the Debian packages that the named groups of work need (scripts/programs.sh
# lists them, with the programs each provides), then checks that every one of those
# programs is there: a missing one is named with its package and stops the run before
# anything is built. Safe to re-run; prints nothing when all is in place, one line while
# it installs, and the package manager's output only when it fails.
#
#   scripts/deps.sh [--check] [group...]   groups: host windows wine fuzz (default: all)
#     --check   install nothing, only check
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=programs.sh
source scripts/programs.sh

check_only=0
if [[ ${1:-} == --check ]]; then
  check_only=1
  shift
fi
groups=("$@")
((${#groups[@]})) || groups=(host windows wine fuzz)

rows=()
for g in "${groups[@]}"; do
  found=0
  while read -r group rest; do
    [[ $group == "$g" ]] || continue
    rows+=("$rest")
    found=1
  done <<<"$KORVA_PROGRAMS"
  ((found)) || { echo "deps.sh: no group '$g' in scripts/programs.sh" >&2; exit 2; }
done

# "qemu-user>=1:8" is the package qemu-user at version 1:8 or later; sets name and min.
parse_requirement() {
  name=${1%%>=*}
  min=""
  [[ $1 != *'>='* ]] || min=${1#*>=}
}

# Installed versions of every listed package, read in one query: "wine32:i386" keeps its
# architecture, a package of the machine's own architecture is named without it.
declare -A installed=()
read_installed() {
  local names=() row arch name min status version
  installed=()
  for row in "${rows[@]}"; do
    parse_requirement "${row%% *}"
    names+=("$name")
  done
  arch=$(dpkg --print-architecture)
  while IFS='|' read -r name status version; do
    [[ $status == "install ok installed" ]] && installed[${name%:"$arch"}]=$version
  done < <(dpkg-query -W -f='${binary:Package}|${Status}|${Version}\n' "${names[@]}" 2>/dev/null ||
           true)
}

installed_version() {
  [[ -n ${installed[$1]:-} ]] || return 1
  version=${installed[$1]}
}

satisfied() {
  local name min version
  parse_requirement "$1"
  installed_version "$name" || return 1
  [[ -z $min ]] || dpkg --compare-versions "$version" ge "$min"
}

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
apt_opts=(-qq -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0)
log=""

run() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "deps.sh: '$*' failed; its whole output is in $log" >&2
    exit 1
  fi
}

# The release's backports suite, from the same mirror as the release itself: the address
# is read from the machine's apt sources, so the project names no mirror of its own.
ensure_backports() {
  local codename suite sources lists f entry uris signed
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $codename ]] || { echo "deps.sh: this system names no release codename" >&2; exit 1; }
  suite=$codename-backports
  sources=() lists=()
  for f in /etc/apt/sources.list.d/*.sources; do [[ -f $f ]] && sources+=("$f"); done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] && lists+=("$f")
  done
  if cat /dev/null "${sources[@]}" "${lists[@]}" | grep -v '^[[:space:]]*#' |
      grep -qE "(^|[[:space:]])$suite([[:space:]]|$)"; then
    echo "$suite"
    return
  fi
  # deb822 stanzas first (URIs, Suites, Signed-By), then one-line "deb [opts] URI suite".
  entry=$(cat /dev/null "${sources[@]}" | awk -v want="$codename" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ") && enabled != "no" &&
          uris != "") { print uris "\t" signed; found = 1; exit }
      types = uris = suites = signed = enabled = ""
    }
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*$/ { flush(); next }
    {
      key = tolower($1); sub(/:$/, "", key); value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "signed-by") signed = value
      else if (key == "enabled") enabled = tolower(value)
    }
    END { if (!found) flush() }')
  if [[ -z $entry ]]; then
    entry=$(cat /dev/null "${lists[@]}" | awk -v want="$codename" '
      $1 != "deb" { next }
      {
        i = 2; signed = ""
        if ($i ~ /^\[/) {
          while (1) {
            if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
            if ($i ~ /\]$/) break
            i++
          }
          i++
        }
        if ($(i + 1) == want) { print $i "\t" signed; exit }
      }')
  fi
  [[ -n $entry ]] || {
    echo "deps.sh: no apt source serves $codename, so $suite cannot be added" >&2
    exit 1
  }
  uris=${entry%%$'\t'*}
  signed=${entry#*$'\t'}
  {
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n' "$uris" "$suite"
    [[ -z $signed ]] || printf 'Signed-By: %s\n' "$signed"
  } | run "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/korva-backports.sources
  echo "$suite"
}

install_missing() {
  local missing=() plain=() newer=() row want name min candidate suite
  for row in "${rows[@]}"; do
    want=${row%% *}
    satisfied "$want" || missing+=("$want")
  done
  ((${#missing[@]})) || return 0
  log=$(mktemp "${TMPDIR:-/tmp}/korva-deps.XXXXXX")
  echo "deps.sh: installing ${missing[*]%%>=*} (output in $log)" >&2
  if [[ " ${missing[*]} " == *:i386[\ \>]* ]] &&
      ! dpkg --print-foreign-architectures | grep -qx i386; then
    run "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  run "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update
  for want in "${missing[@]}"; do
    parse_requirement "$want"
    if [[ -n $min ]]; then
      candidate=$(apt-cache policy "$name" | awk '/Candidate:/ { print $2 }')
      if [[ -z $candidate || $candidate == "(none)" ]] ||
          ! dpkg --compare-versions "$candidate" ge "$min"; then
        newer+=("$name")
        continue
      fi
    fi
    plain+=("$name")
  done
  export DEBIAN_FRONTEND=noninteractive
  if ((${#plain[@]})); then
    run "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y --no-install-recommends "${plain[@]}"
  fi
  if ((${#newer[@]})); then
    suite=$(ensure_backports)
    run "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update
    run "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y --no-install-recommends \
      -t "$suite" "${newer[@]}"
  fi
  rm -f "$log"
  read_installed
}

check() {
  local problems=() row want name min programs p version
  for row in "${rows[@]}"; do
    read -r want programs <<<"$row"
    parse_requirement "$want"
    if [[ $programs == "-" ]]; then
      installed_version "$name" || problems+=("package $name is not installed")
      continue
    fi
    for p in $programs; do
      if [[ $p == /* ]]; then
        [[ -x $p ]] || problems+=("$p is missing (Debian package $name)")
      else
        command -v "$p" >/dev/null || problems+=("$p is missing (Debian package $name)")
      fi
    done
    if [[ -n $min ]] && installed_version "$name" &&
        ! dpkg --compare-versions "$version" ge "$min"; then
      problems+=("$name is $version; the tests need $min or later")
    fi
  done
  if ((${#problems[@]})); then
    echo "deps.sh: cannot go on:" >&2
    printf '  %s\n' "${problems[@]}" >&2
    echo "bash scripts/deps.sh ${groups[*]} installs them (through apt-get, with sudo)." >&2
    exit 1
  fi
}

read_installed
((check_only)) || install_missing
check
