#!/usr/bin/env python3
"""Makes the demo's little media files in a folder: video.mp4 (a 3-second H.264 clip that
Chromium records from an animated canvas), audio.mp3 (3 seconds of MPEG audio silence),
cover.jpg and the pictures of the image posts, picture1.webp, picture2.jpg and picture3.webp
(ImageMagick). Bilibili's picture stream is the same clip (video.m4s); its sound stream is
made by the demo sites themselves. Usage: demo_media.py FOLDER BROWSER"""

import http.server
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading

PAGE = b"""<!doctype html><html><body style="margin:0;background:#000">
<canvas id="c" width="320" height="568"></canvas><script>
const c = document.getElementById('c'), g = c.getContext('2d');
let f = 0;
function draw() {
  const t = f / 30;
  const grad = g.createLinearGradient(0, 0, 320, 568);
  grad.addColorStop(0, 'hsl(' + (200 + 60 * t) % 360 + ',70%,45%)');
  grad.addColorStop(1, 'hsl(' + (20 + 60 * t) % 360 + ',70%,35%)');
  g.fillStyle = grad; g.fillRect(0, 0, 320, 568);
  g.fillStyle = '#fff'; g.beginPath();
  g.arc(160 + 100 * Math.cos(t * 2), 284 + 100 * Math.sin(t * 2), 30, 0, 7); g.fill();
  g.font = 'bold 28px sans-serif'; g.textAlign = 'center';
  g.fillText('Vidharbor demo', 160, 80); g.fillText((3 - t).toFixed(1) + ' s', 160, 500);
  f++;
}
draw(); const timer = setInterval(draw, 1000 / 30);
const rec = new MediaRecorder(c.captureStream(30), {mimeType: 'video/mp4;codecs=avc1', videoBitsPerSecond: 400000});
const parts = [];
rec.ondataavailable = e => parts.push(e.data);
rec.onstop = () => { clearInterval(timer);
  fetch('/upload', {method: 'POST', body: new Blob(parts, {type: 'video/mp4'})}); };
rec.start(); setTimeout(() => rec.stop(), 3000);
</script></body></html>"""


def record_video(browser, target):
    done = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(PAGE)

        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            with open(target, "wb") as out:
                out.write(body)
            self.send_response(204)
            self.end_headers()
            done.set()

        def log_message(self, *args):
            pass

    server = socketserver.TCPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="vh-demo-rec-")
    args = [browser, "--headless", "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile,
            "--autoplay-policy=no-user-gesture-required",
            "http://127.0.0.1:%d/" % server.server_address[1]]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ok = done.wait(30)
    proc.terminate()
    proc.wait()
    server.shutdown()
    shutil.rmtree(profile, ignore_errors=True)
    return ok


def silent_mp3(target, seconds=3):
    # MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, joint stereo: 417-byte frames whose side
    # information is all zero decode as silence.
    header = bytes([0xFF, 0xFB, 0x90, 0x64])
    frame = header + bytes(417 - len(header))
    frames = int(seconds * 44100 / 1152) + 1
    with open(target, "wb") as out:
        out.write(frame * frames)


FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


def cover(target, text):
    args = ["convert", "-size", "320x568", "gradient:#2b5876-#4e4376", "-fill", "white",
            "-gravity", "center", "-pointsize", "30"]
    if os.path.exists(FONT):
        args += ["-font", FONT]
    subprocess.run(args + ["-annotate", "0", text, target], check=True)


PICTURES = (("picture1.webp", "#ff9a44-#fc6076", "图片 1\n实况"),
            ("picture2.jpg", "#43cea2-#185a9d", "图片 2"),
            ("picture3.webp", "#f7971e-#ffd200", "图片 3"))


def picture(target, colours, text):
    args = ["convert", "-size", "480x640", "gradient:" + colours, "-fill", "white",
            "-gravity", "center", "-pointsize", "44"]
    if os.path.exists(FONT):
        args += ["-font", FONT]
    subprocess.run(args + ["-annotate", "0", text, target], check=True)


def main():
    folder, browser = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    video = os.path.join(folder, "video.mp4")
    if not os.path.exists(video) and not record_video(browser, video):
        print("demo_media: the browser recorded no video; the demo serves filler bytes instead",
              file=sys.stderr)
    if not os.path.exists(os.path.join(folder, "audio.mp3")):
        silent_mp3(os.path.join(folder, "audio.mp3"))
    if not os.path.exists(os.path.join(folder, "cover.jpg")):
        cover(os.path.join(folder, "cover.jpg"), "Vidharbor\n演示封面")
    for name, colours, text in PICTURES:
        if not os.path.exists(os.path.join(folder, name)):
            picture(os.path.join(folder, name), colours, text)
    # Bilibili serves its picture stream as an .m4s file: the same clip.
    if os.path.exists(os.path.join(folder, "video.mp4")):
        shutil.copyfile(os.path.join(folder, "video.mp4"), os.path.join(folder, "video.m4s"))
    # An MPEG sound stream of earlier demo runs: the sites' own AAC stream is served instead.
    if os.path.exists(os.path.join(folder, "audio.m4s")):
        os.remove(os.path.join(folder, "audio.m4s"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
