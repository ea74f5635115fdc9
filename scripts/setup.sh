# Shared by ./run and ./test: installs what is missing and builds a tree.
# Sourced, not run.

# The one list of Debian 12 packages the build, the program and its tests need.
PAGOLIN_PACKAGES=(
    cmake
    ninja-build
    g++
    clang-format
    pkg-config
    qt6-base-dev
    libqt6network6  # carries the NetworkManager plugin of the network information
    dbus-daemon     # the bus of the network information's test
    qt6-webengine-dev
    libqt6svg6
    libcurl4-openssl-dev
    ca-certificates
    libssl-dev
    libnghttp2-dev
    liblz4-dev
    nlohmann-json3-dev
    libgumbo-dev
    libdtl-dev
    zlib1g-dev
    libbrotli-dev
    libzstd-dev     # the zstd content coding, undone as browsers undo it
    libgl-dev
    libxcb1-dev
    fonts-ipafont-gothic
    fontconfig
    xvfb
    xauth
    openbox
    xdotool
    libglib2.0-bin
    xdg-utils
    desktop-file-utils
    qt6-wayland
    weston
    python3-gi
    gir1.2-glib-2.0
    libfaketime     # moves the real program's wall clock in the test of its timed patrols
)

# pagolin_install_missing_packages [more packages a script alone needs...]
pagolin_install_missing_packages() {
    local missing=()
    local pkg
    for pkg in "${PAGOLIN_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local as_root=(env DEBIAN_FRONTEND=noninteractive)
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
    fi
    echo "Installing missing packages: ${missing[*]}"
    "${as_root[@]}" apt-get update
    "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
}

# How many compilers and tests run at once: every core, unless PAGOLIN_JOBS says
# otherwise (several builds sharing one machine).
PAGOLIN_JOBS=${PAGOLIN_JOBS:-$(nproc)}

# pagolin_build DIR BUILD_TYPE [extra cmake arguments...]
pagolin_build() {
    local dir=$1 type=$2
    shift 2
    cmake -S "$PAGOLIN_ROOT" -B "$PAGOLIN_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@"
    cmake --build "$PAGOLIN_ROOT/$dir" --parallel "$PAGOLIN_JOBS"
}

# For the scripts in bench/ and tests/ that build only what they run:
# pagolin_prepare_build DIR BUILD_TYPE [extra cmake arguments...]
# installs what is missing and configures DIR when it is not yet.
pagolin_prepare_build() {
    local dir=$1 type=$2
    shift 2
    pagolin_install_missing_packages
    if [ ! -f "$PAGOLIN_ROOT/$dir/build.ninja" ]; then
        cmake -S "$PAGOLIN_ROOT" -B "$PAGOLIN_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" \
            >/dev/null
    fi
}
