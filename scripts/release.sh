#!/usr/bin/env bash
# Builds the release files into dist/:
#   corvelanter-<version>-windows-x86_64.zip  corvelanter.exe (static, stripped) and README.txt
#   corvelanter-<version>-linux-x86_64        the optimised Linux program, stripped
# and prints their sizes. Run scripts/test.sh and scripts/windows-test.sh first:
# this script builds and packs, it does not test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh windows >&2

version=$(sed -n 's/^project(corvelanter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }

# One build at a time: the machine is shared and each build already uses every core.
cmake --preset release >/dev/null
cmake --build --preset release --target corvelanter
cmake --preset windows >/dev/null
cmake --build --preset windows --target corvelanter

mkdir -p dist
linux_bin="dist/corvelanter-$version-linux-x86_64"
zip_file="dist/corvelanter-$version-windows-x86_64.zip"
strip -o "$linux_bin" build/release/corvelanter

# The zip's README is for the people who run the program: Chinese, with CR LF line
# ends and a byte-order mark so that every Notepad shows it right.
readme=$(mktemp)
trap 'rm -f "$readme"' EXIT
{
  printf '\xef\xbb\xbf'
  sed 's/$/\r/' <<EOF
corvelanter $version（Windows x86-64）

面试助手“双机位”的显示端：接收面试助手推送的问题和答案，在浏览器页面上以大字卡片实时显示。

运行
  双击 corvelanter.exe，或在命令行中运行：
    corvelanter.exe [-addr :10087] [-open=false] [-version]
  启动后控制台会显示本机显示页和局域网显示页的地址，并用默认浏览器打开本机显示页。
  把“局域网显示页”的地址填到面试助手的“双机位”设置里。
  按 Ctrl+C 或关闭控制台窗口即可退出。

说明
  - 需要 64 位 Windows 10 或更新版本；无需安装，不写任何文件，也不需要其他 DLL。
  - 首次运行时 Windows 防火墙可能询问是否允许访问网络：要让另一台电脑上的面试助手推送，
    请允许“专用网络”。
  - 没有身份验证：能连到这个端口的人都可以推送和控制，请只在可信的网络中使用。
  - -addr 指定监听地址（默认 :10087，即所有网卡的 10087 端口）；-open=false 不打开浏览器。
EOF
} >"$readme"

rm -f "$zip_file"
python3 - "$zip_file" build/windows/corvelanter.exe "$readme" <<'EOF'
import sys, zipfile
out, exe, readme = sys.argv[1:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.write(exe, "corvelanter.exe")
    z.write(readme, "README.txt")
EOF

size() { stat -c %s "$1"; }
echo "release $version:"
printf '  %-48s %9d bytes\n' \
  "$zip_file" "$(size "$zip_file")" \
  "  corvelanter.exe (in the zip)" "$(size build/windows/corvelanter.exe)" \
  "$linux_bin" "$(size "$linux_bin")"
