# Makes sure the Debian packages a script needs are there. Each argument is CHECK:PACKAGE,
# where CHECK is a command name or an absolute path. As root the missing packages are
# installed with apt-get; otherwise the script says which to install and stops.
require_packages() {
  local missing=() item check package
  for item in "$@"; do
    check=${item%%:*}
    package=${item#*:}
    if [ "${check#/}" != "$check" ]; then
      [ -e "$check" ] || missing+=("$package")
    else
      command -v "$check" >/dev/null 2>&1 || missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing packages; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}
