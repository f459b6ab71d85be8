#pragma once
// Where the tools come from, and the SHA-256 digest each file must have.
//
// yt-dlp needs a JavaScript runtime for YouTube (it looks for Deno beside itself on Windows and on
// the search path), so the runtime is provisioned beside it like the other tools.
//
// Every address names one release's file, never a moving "latest" one: the digest is fixed at
// build time, so a moving address would fail every user's first start as soon as upstream
// published its next release. To bump a tool, pick the new release, take the SHA-256 published
// for exactly that file (or download it yourself and run `sha256sum`), and change the address and
// the digest here together, in one commit. Changing an address is what delivers the new release
// to existing users: the next setup run replaces a file that provisioning placed from another
// address and that is still exactly as placed (provisioned.json keeps address and digest).
#include <optional>
#include <string>
#include <string_view>

struct endpoint {
  std::string url;
  std::string sha256;  // 64 hexadecimal digits
};

#ifdef _WIN32
// The yt-dlp project's Windows executable, saved as "yt-dlp.exe".
inline const endpoint ytdlpEndpoint{
    "https://github.com/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp.exe",
    "f5389d3698ecde4ef06f4e6b1ce0294fe9ac1396228c8990b8d3416d6d177a7d"};
// A Windows FFmpeg "essentials" build as one ZIP archive, saved as "ffmpeg.zip"; "ffmpeg.exe"
// and "ffprobe.exe" are taken out of it.
inline const std::optional<endpoint> ffmpegEndpoint{
    endpoint{"https://github.com/GyanD/codexffmpeg/releases/download/9.0.2/"
             "ffmpeg-9.0.2-essentials_build.zip",
             "60f467265b1e312373dbcd92200c2618a74850f98d3d078e94296bb3fa2047ba"}};
// The Deno runtime as a ZIP archive holding "deno.exe" (42,691,248 bytes).
inline const endpoint denoEndpoint{
    "https://github.com/denoland/deno/releases/download/v2.9.5/deno-x86_64-pc-windows-msvc.zip",
    "171efab55ac6b9881fd53ee4c20f8bf3bb1340ffc618483746909014db12216a"};
#else
// The yt-dlp project's Linux executable, saved as "yt-dlp" with its execute bits set.
inline const endpoint ytdlpEndpoint{
    "https://github.com/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp_linux",
    "767ba9dce7052aa196f8b12652f433d76de128ba168966fa84b6394d5e6c6795"};
// None: on Linux FFmpeg belongs to the system's package manager, which also keeps it updated.
inline const std::optional<endpoint> ffmpegEndpoint;
// The Deno runtime as a ZIP archive holding "deno".
inline const endpoint denoEndpoint{
    "https://github.com/denoland/deno/releases/download/v2.9.5/deno-x86_64-unknown-linux-gnu.zip",
    "8b010a3b1a4a0188a67cdb8a7a27348b2a501af78aec7fc74f2ace167368d530"};
#endif

// YouTube's watch page up to and including its video key; a hit's id completes the address.
inline constexpr std::string_view watchPagePrefix = "https://www.youtube.com/watch?v=";
