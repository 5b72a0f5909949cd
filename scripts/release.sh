#!/usr/bin/env bash
# Builds the release files into dist/:
#   corvelanter-<version>-windows-x86_64.zip  corvelanter.exe (static, stripped, with version
#                                             information and icon), corvelanter-token.cmd (starts
#                                             it with -token=auto by double-click), README.txt,
#                                             LICENSE.txt (the program's own) and
#                                             THIRD-PARTY-NOTICES.txt; every text file with
#                                             CR LF line ends
#   corvelanter-<version>-linux-x86_64        the optimised Linux program, stripped
#   corvelanter_<version>_amd64.deb           the same program as a Debian package (apt or
#                                             dpkg install it into /usr/bin; made by
#                                             scripts/make-deb.sh, dependencies computed)
#   THIRD-PARTY-NOTICES.txt                   the licences of what the programs contain
#   SHA256SUMS                                checksums of the files above (sha256sum -c)
# and prints their sizes. Run scripts/test.sh and scripts/windows-test.sh first:
# this script builds and packs, it does not test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian.sh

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
deb=$(scripts/make-deb.sh "$linux_bin" dist)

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
  先把整个 zip 解压到一个文件夹里（在压缩包里直接双击时，程序和启动脚本找不到彼此）。
  然后双击 corvelanter.exe，或在命令行中运行：
    corvelanter.exe [-addr :10087] [-open=false] [-log-requests] [-token auto|口令] [-version]
  启动后控制台会显示本机显示页和要填到面试助手里的地址，并用默认浏览器打开本机显示页。
  把控制台里“填到面试助手“双机位”里”那一行的地址原样填到面试助手的“双机位”设置里
  （设了访问口令时，地址末尾带着口令，要一起填）。
  按 Ctrl+C 或关闭控制台窗口即可退出。打开着的显示页不会拖慢退出；若退出时仍有请求卡住，
  程序最多等 5 秒，再按一次 Ctrl+C 则立即退出。

带访问口令启动（推荐在公司、酒店等共用网络中使用）
  解压后双击 corvelanter-token.cmd：它在一个新窗口里用 -token=auto 启动同一文件夹里的
  corvelanter.exe（文件夹在网络共享上、名字里有空格或 & 也可以），每次启动生成一个新的访问口令。
  控制台和显示页上的地址末尾都带着口令，手机扫显示页上的二维码时口令也一起带过去，不用手动输入。
  按 Ctrl+C 或关闭这个窗口即可退出，不会再问“终止批处理操作吗”。
  启动失败（例如端口被占用）时窗口会停住，看完提示后按回车键关闭。

在手机或平板上显示
  1. 手机或平板要和这台电脑连在同一个局域网（同一个 Wi-Fi）里；用默认的 -addr :10087 启动
     （只监听 127.0.0.1 时其他设备连不上，显示页会说明这一点）。
  2. 电脑上的显示页在没有内容时会显示二维码，任何时候也可以点右上角的“手机扫码打开”。
     用手机相机或浏览器扫码，就会打开同一个显示页（有几个局域网地址时各有一个二维码，
     选和手机同一网络的那个）。
  3. 打开后轻点一下屏幕：手机就会保持常亮，整场面试都不会自动锁屏。
  4. 可在手机浏览器的菜单中选择“添加到主屏幕”，下次一点就能打开（用 -token=auto 时
     每次启动口令都会变，要重新扫码）。
  通过局域网地址（http://192.168.x.y:10087）打开的页面不是浏览器所说的“安全上下文”：
  屏幕常亮靠一段静音的小视频实现，所以要先轻点一次；推送显示、清屏、暂停、字号、
  深色主题和导出都照常可用。浏览器连视频也不能播放时，页面会明说，这时请在手机设置里
  延长自动锁屏时间。手机屏幕较窄或横放时，其余按钮收在“更多”菜单里；在触屏上往下翻看回答时
  顶栏会收起，只在屏幕顶端留一条细栏显示连接状态（断开时显示“未连接”），往上翻或轻点这条细栏
  顶栏就会回来。

谁能看到和改动显示内容
  - 不加 -token 时没有身份验证：能连到这个端口的电脑都可以推送、清屏、暂停和读取全部问答；
    你在浏览器里打开的任何网页也可以（本机的浏览器总能连到 127.0.0.1），不只是局域网里的电脑。
    请只在可信的网络中使用，浏览其他网站时最好加上 -token。
  - -token=auto：每次启动随机生成一个访问口令，控制台显示的地址末尾带着它，
    例如 http://192.168.1.5:10087/口令。每次启动地址都会变，需要把新地址重新填到面试助手里，
    已打开的显示页也要用新地址重新打开（旧页面会提示“访问口令已更改或缺失”；
    去掉 -token 重启后，旧页面会提示不再使用访问口令并给出新地址的链接）。
  - -token 口令：使用固定的访问口令（至少 16 个字符，只能用 A-Z a-z 0-9 - _，至少 8 个不同的字符），
    重启后地址不变。
  - 同一台电脑连续多次用错访问口令时，之后的拒绝会延迟回复，控制台会记下来（不含所填的口令）。
  - 不带访问口令的请求会被拒绝（401“需要访问口令”）。手机打开了不带口令的地址时，会看到一页
    适合手机阅读的说明：请回到显示电脑上的显示页，点“手机扫码打开”扫二维码。
    访问口令不是加密：数据仍以明文 HTTP 传输。
  - 面试助手和显示端在同一台电脑上时，可用 -addr 127.0.0.1:10087：只有这台电脑上的程序能连接，
    控制台会说明这一点，并显示要填的地址 http://127.0.0.1:10087。

说明
  - 需要 64 位 Windows 10 或更新版本；无需安装，不写任何文件，也不需要其他 DLL。
  - 首次运行时 Windows 防火墙可能询问是否允许访问网络：要让另一台电脑上的面试助手推送，
    请允许“专用网络”。
  - -addr 指定监听地址（默认 :10087，即所有网卡的 10087 端口；只写端口时前面要加冒号，
    写错时程序会提示正确的写法）；-open=false 不打开浏览器；
    -log-requests 在控制台为每个推送、控制和清屏请求记录一行，被拒绝的请求（缺少访问口令、
    地址或方法不对、请求体没有按时传完）也记一行，地址里多了斜杠（如 /口令//api/push）而被
    重定向的请求记一行并给出正确的地址，便于确认面试助手是否连上；日志里不会出现访问口令。
    被拒绝的请求每分钟最多记 5 行，之后的一行会注明“另有 N 条同类日志未记录”；
    请求里的控制字符等只以 \x1b 这样的转义显示，不会影响控制台。
  - 再次双击时如果 corvelanter 已在运行，会提示“已在运行”并打开已有的显示页；已在运行的
    那一个设有访问口令时，只有用同一个 -token 口令启动才会打开它的显示页，否则只提示它在运行。
    提示里还会说明已在运行的那一个有没有设访问口令：没有设时，本次给的 -token 对它不起作用。
  - 显示页的快捷键：F 切换全屏，+ 和 - 调整答案字号，0 恢复默认字号。
  - 点了“清屏”后 10 秒内可以点“撤销”恢复原来的卡片；清屏后新推送的内容不会丢失。
    撤销失败时状态栏说明原因，连接状态（状态点）不变。
  - 正在生成的回答 20 秒没有新内容时，卡片上的“生成中”会变成“已中断”，光标停止闪烁
    （例如面试助手中途退出，或清屏后撤销恢复的回答不会再继续）；再收到新内容就恢复“生成中”。
    导出时这样的回答后面标有“（未完成）”。
  - 位置靠下、不在屏幕内的卡片换了问题（面试助手用同一个编号推送了新问题）时，页面顶部会出现
    “新问题”提示，点一下就滚到那张卡片。
  - 回答正在生成时，停在回答末尾阅读，页面会跟着最新的文字往下走；往回翻时页面不再移动，
    右下角出现“跳到最新”，点一下回到末尾并继续跟随（上方来了新问题时按钮会注明“新问题在上方”）。
  - 每个代码块右上角都有“复制”按钮，复制代码块的原文（包括最后的空行），复制后显示“已复制”；
    用局域网地址打开的页面也能复制。屏幕宽度不超过 600 像素时长代码行自动折行，折下来的部分
    向右缩进；“代码换行”开关可在任何设备上打开或关闭折行，并会被记住。
  - 显示页可切换深色主题（默认跟随系统），可把全部问答导出为 Markdown 文件（由浏览器保存，
    程序本身不写文件）；显示页连着时屏幕不会自动熄灭（电脑上自动生效，手机上轻点一次屏幕后生效）。
  - 标明语言的代码块（如 python、java、c、cpp、go、javascript、typescript、sql、bash、json、yaml）
    按语法着色，浅色和深色主题各有一套颜色；代码很长或着色太慢时该代码块以原样显示，不影响页面；
    同一个回答里有两个代码块着色超时后，这个回答其余的代码块都以原样显示。
  - 用 Windows PowerShell 的 Invoke-RestMethod 等工具推送也可以：带“Expect: 100-continue”的请求
    和以 UTF-8 BOM 开头的请求体都能正常接收。Windows PowerShell 5.1 会把字符串请求体按旧的
    系统编码发送，中文会变成乱码；请先转成 UTF-8 字节再发送：
      \$body = @{ question = '讲讲 TCP 握手'; answer = '三次握手：SYN、SYN-ACK、ACK。' } | ConvertTo-Json -Compress
      \$bytes = [System.Text.Encoding]::UTF8.GetBytes(\$body)
      Invoke-RestMethod -Method Post -Uri 'http://192.168.1.5:10087/api/push' -ContentType 'application/json; charset=utf-8' -Body \$bytes
    设了 -token 时地址写成 http://192.168.1.5:10087/口令/api/push。写进 .ps1 脚本时请存成带 BOM 的
    UTF-8，否则 PowerShell 5.1 按旧的系统编码读脚本，中文在发送前就已经乱了。
EOF
} >"$readme"

# The double-click launcher with a token (packaging/corvelanter-token.cmd), with
# CR LF line ends as cmd.exe and Notepad expect.
launcher=$(mktemp)
trap 'rm -f "$readme" "$launcher"' EXIT
sed 's/$/\r/' packaging/corvelanter-token.cmd >"$launcher"

# The licences of what the programs contain besides our own code, taken from the
# Debian packages they were built from: Boost (header-only, compiled into both),
# highlight.js (the page's code colouring, compiled into both), qrcode-generator (the
# page's QR code, compiled into both), and in the Windows exe, linked statically, GCC's runtime (libstdc++, libgcc,
# under the GCC Runtime Library Exception) and the mingw-w64 runtime (its C
# runtime start-up code and winpthreads).
notices=dist/THIRD-PARTY-NOTICES.txt
{
  echo "corvelanter $version: third-party notices"
  echo
  echo "Both programs contain code of the Boost C++ Libraries (Asio, Beast, JSON and"
  echo "their dependencies), under the Boost Software License 1.0. corvelanter.exe also"
  echo "contains the GCC runtime libraries (libstdc++, libgcc), under the GNU GPL 3 with the"
  echo "GCC Runtime Library Exception, and the mingw-w64 runtime, under the licences below."
  echo "The Linux program uses the system's own GCC runtime libraries. The display page"
  echo "that both programs serve contains highlight.js 9, under the BSD 3-Clause licence,"
  echo "and qrcode-generator, under the MIT licence."
  for doc in "$(boost_headers_deb)":Boost libjs-highlight.js:highlight.js \
             node-qrcode-generator:qrcode-generator \
             gcc-mingw-w64-base:"GCC runtime (mingw-w64 build of GCC)" \
             mingw-w64-x86-64-dev:"mingw-w64 runtime"; do
    package=${doc%%:*}
    echo
    echo "=============================================================================="
    echo "${doc#*:} (from Debian's $package package)"
    echo "=============================================================================="
    cat "/usr/share/doc/$package/copyright"
  done
} >"$notices"

rm -f "$zip_file"
# The licence with CR LF line ends, like the README, for Notepad.
license=$(mktemp)
trap 'rm -f "$readme" "$launcher" "$license"' EXIT
sed 's/$/\r/' LICENSE >"$license"
# The notices with CR LF line ends in the zip, like every text file there.
zip_notices=$(mktemp)
trap 'rm -f "$readme" "$launcher" "$license" "$zip_notices"' EXIT
sed 's/\r*$/\r/' "$notices" >"$zip_notices"
python3 - "$zip_file" build/windows/corvelanter.exe "$launcher" "$readme" "$license" "$zip_notices" <<'EOF'
import re, sys, zipfile
out, exe, launcher, readme, license, notices = sys.argv[1:]
texts = {"corvelanter-token.cmd": launcher, "README.txt": readme, "LICENSE.txt": license,
         "THIRD-PARTY-NOTICES.txt": notices}
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.write(exe, "corvelanter.exe")
    for name, path in texts.items():
        with open(path, "rb") as f:
            data = f.read()
        # Notepad and cmd.exe read CR LF: a bare LF would run lines together.
        if re.search(rb"(?<!\r)\n", data):
            sys.exit(f"release: {name} has a line end without CR")
        z.writestr(name, data)
EOF

(cd dist && sha256sum "$(basename "$zip_file")" "$(basename "$linux_bin")" "$(basename "$deb")" \
  THIRD-PARTY-NOTICES.txt >SHA256SUMS)

size() { stat -c %s "$1"; }
echo "release $version:"
printf '  %-48s %9d bytes\n' \
  "$zip_file" "$(size "$zip_file")" \
  "  corvelanter.exe (in the zip)" "$(size build/windows/corvelanter.exe)" \
  "$linux_bin" "$(size "$linux_bin")" \
  "$deb" "$(size "$deb")" \
  "$notices" "$(size "$notices")" \
  dist/SHA256SUMS "$(size dist/SHA256SUMS)"
