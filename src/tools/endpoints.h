#pragma once
// Where the tools come from, and the SHA-256 digest each file must have.
//
// yt-dlp goes stale within weeks as the sites it reads change, so it is not pinned: every setup
// run at most once a day takes its newest release, trusted only through the release list that
// the yt-dlp project signs with its own key (tools/release-key.h). The release named here is the
// floor: never anything older, and what is placed when the newest cannot be verified.
//
// yt-dlp needs a JavaScript runtime for YouTube (it looks for Deno beside itself on Windows and on
// the search path), so the runtime is provisioned beside it like the other tools.
//
// FFmpeg's and the runtime's addresses name one release's file, never a moving "latest" one: the
// digest is fixed at build time, so a moving address would fail every user's first start as soon as
// upstream published its next release. To bump a tool, pick the new release, take the SHA-256
// published for exactly that file (or download it yourself and run `sha256sum`), and change the
// address and the digest here together, in one commit. Changing an address is what delivers the new
// release to existing users: the next setup run replaces a file that provisioning placed from
// another address and that is still exactly as placed (provisioned.json keeps address and digest).
#include <optional>
#include <string>

struct endpoint {
  std::string url;
  std::string sha256;  // 64 hexadecimal digits
};

// yt-dlp's unpacked build (the program beside its `_internal` folder): it starts at once, where
// the single-file build unpacks a whole Python runtime into the temporary folder on every start.
struct ytdlpRelease {
  std::string releases;  // the project's releases: "<releases>/latest", "<releases>/download/..."
  std::string archive;   // the archive's name in every release and in its list of digests
  std::string program;   // the program's name inside the archive
  std::string floorTag;  // the oldest release ever placed, and its archive's digest
  std::string floorSha256;
};

#ifdef _WIN32
// "yt-dlp.exe" and "_internal" (143 files, 41,340,247 bytes unpacked); 23,885,596 bytes.
inline const ytdlpRelease ytdlpReleases{
    "https://github.com/yt-dlp/yt-dlp/releases", "yt-dlp_win.zip", "yt-dlp.exe", "2026.10.26",
    "fd51b212cf8380c7a52ee08c0d6be7f3c59b2f2c832eaf7b45acfae6eab57419"};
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
// "yt-dlp_linux" (placed as "yt-dlp") and "_internal"; 41,236,547 bytes.
inline const ytdlpRelease ytdlpReleases{
    "https://github.com/yt-dlp/yt-dlp/releases", "yt-dlp_linux.zip", "yt-dlp_linux", "2026.10.26",
    "f34053415136e55073dd64ba5326d161ecc23ce0e98c081d8752867b37809450"};
// None: on Linux FFmpeg belongs to the system's package manager, which also keeps it updated.
inline const std::optional<endpoint> ffmpegEndpoint;
// The Deno runtime as a ZIP archive holding "deno".
inline const endpoint denoEndpoint{
    "https://github.com/denoland/deno/releases/download/v2.9.5/deno-x86_64-unknown-linux-gnu.zip",
    "8b010a3b1a4a0188a67cdb8a7a27348b2a501af78aec7fc74f2ace167368d530"};
#endif
