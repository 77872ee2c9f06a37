# common.sh - shared by scripts/test and scripts/demo: installing what a build needs.

# Installs the Debian packages named that are not installed yet. Only root can
# install; anyone else is told what is missing.
vrx_require_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (install them, or run this as root)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null || { echo "apt-get update failed" >&2; return 1; }
  apt-get install -y -qq "${missing[@]}" >/dev/null || { echo "apt-get install failed" >&2; return 1; }
}
