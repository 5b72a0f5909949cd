#pragma once
// What a browser without the access token is shown on a page path: mostly a
// phone that opened the board's address without the token, typed by hand or
// read off the screen. It is a page of its own, fit for a phone (a viewport, a
// readable size), saying in Chinese where the right address comes from: the
// QR code on the display computer's page, whose address carries the token.
// The page holds nothing of the request or the token, and no script.

#include <string_view>

namespace corvelanter {

inline constexpr std::string_view kTokenRequiredPageContentType = "text/html; charset=utf-8";

inline constexpr std::string_view kTokenRequiredPage = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="robots" content="noindex">
<title>需要访问口令</title>
<style>
body { margin: 0; padding: 28px 20px; font: 19px/1.65 system-ui, -apple-system, "Segoe UI", "Microsoft YaHei", sans-serif; color: #17211b; background: #f5f7f2; }
main { max-width: 34em; margin: 0 auto; }
h1 { margin: 0 0 14px; font-size: 26px; line-height: 1.3; }
p { margin: 0 0 14px; }
strong { color: #16794d; }
@media (prefers-color-scheme: dark) { body { color: #e4ece7; background: #111814; } strong { color: #5ccf98; } }
</style>
</head>
<body>
<main>
<h1>需要访问口令</h1>
<p>这个地址没有带访问口令，或者访问口令不对，所以打不开显示页。</p>
<p>请到<strong>显示电脑</strong>上打开的 corvelanter 显示页，点右上角的<strong>「手机扫码打开」</strong>（还没有问题时，页面中间也有二维码），再用手机相机或浏览器扫描二维码：二维码里的地址带着访问口令，扫码打开即可。</p>
<p>在显示电脑上，请用 corvelanter 启动时控制台显示的完整地址（带访问口令）打开显示页。</p>
</main>
</body>
</html>
)";

// The page's own policy: like the board's (nothing runs, nothing loads, no
// framing), but its small style sheet is inline, so that the refusal needs
// no other request, which would be refused in turn.
inline constexpr std::string_view kTokenRequiredPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; "
    "object-src 'none'; form-action 'none'";

}  // namespace corvelanter
