#!/usr/bin/env python3
"""A project saved by Debian's Kdenlive (fendri.kdenlive: one image on the
first video track with the frei0r filter applied) rendered by melt the way
Kdenlive's "Alpha MOV" export renders it: the black background track made
transparent, Kdenlive's own encoder arguments for that export. The frame must
hold the fendri tool's bytes for the same image.

Usage: kdenlive_alpha_test.py CASE MELT FFMPEG PROJECT IMAGE_CHECK TOOL PLUGIN_DIR SCRATCH
CASE is `with_filter` (FREI0R_PATH holds the filter: the frame must match) or
`without_filter` (it does not: melt still exits 0 and renders the image
untouched, and the comparison must catch that).

Kdenlive composites every track over the one below with MLT's qtblend,
through Qt in 8-bit premultiplied colour. That keeps alpha, and colour wherever alpha is 2 or
more, exactly; where alpha is 0 or 1 it keeps only colour x alpha / 255,
which is all that such a pixel can show. The comparison holds the frame to
exactly that.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path
from xml.etree import ElementTree

KDENLIVE_EXPORTS = Path('/usr/share/kdenlive/export/profiles.xml')
WIDTH, HEIGHT = 1920, 1080  # the project's profile: the image is not scaled


def run(*command, env=None):
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)
    if done.returncode != 0:
        sys.exit(f'{command[0]} failed ({done.returncode}):\n{done.stdout}{done.stderr}')
    return done


def alpha_export_arguments():
    """The encoder arguments of Kdenlive's own "Alpha MOV" render profile."""
    for profile in ElementTree.parse(KDENLIVE_EXPORTS).getroot().iter('profile'):
        if profile.get('name') == 'Alpha MOV':
            return profile.get('args').split()
    sys.exit(f'{KDENLIVE_EXPORTS} has no "Alpha MOV" profile')


def alpha_project(project, scratch):
    """The saved project as its alpha export renders it: clips found beside
    the copy, and the black background track transparent."""
    text = project.read_text()
    root = ElementTree.fromstring(text)
    root.set('root', str(scratch))
    black = [p for p in root.iter('producer') if p.get('id') == 'black_track']
    if len(black) != 1:
        sys.exit(f'{project}: want one black_track producer, found {len(black)}')
    resource = [p for p in black[0].iter('property') if p.get('name') == 'resource']
    if len(resource) != 1:
        sys.exit(f'{project}: the black track has no resource')
    resource[0].text = 'transparent'
    out = scratch / 'alpha.kdenlive'
    ElementTree.ElementTree(root).write(out, encoding='utf-8', xml_declaration=True)
    return out


def rgba(ffmpeg, path):
    """The first frame of `path` as 8-bit RGBA bytes."""
    data = subprocess.run([ffmpeg, '-nostdin', '-v', 'error', '-i', str(path), '-frames:v', '1',
                           '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'],
                          capture_output=True, timeout=120, check=True).stdout
    if len(data) != WIDTH * HEIGHT * 4:
        sys.exit(f'{path}: {len(data)} bytes of RGBA, want {WIDTH}x{HEIGHT}')
    return data


def premultiplied(c, a):
    return (c * a + 127) // 255


def differences(want, got):
    """Pixels of `got` that differ from `want` in what the compositor keeps,
    and the number that differ in any byte."""
    bad, unequal = [], 0
    for i in range(0, len(want), 4):
        w, g = want[i:i + 4], got[i:i + 4]
        if w == g:
            continue
        unequal += 1
        a = w[3]
        if g[3] == a and a <= 1 and all(
                premultiplied(w[k], a) == premultiplied(g[k], a) for k in range(3)):
            continue
        bad.append((i // 4 % WIDTH, i // 4 // WIDTH, tuple(w), tuple(g)))
    return bad, unequal


def main():
    case, melt, ffmpeg, project, image_check, tool, plugin_dir, scratch = sys.argv[1:]
    scratch = Path(scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    for d in ('home', 'tmp', 'no-filters'):
        (scratch / d).mkdir(parents=True)
    (scratch / 'tmp').chmod(0o700)
    frei0r_path = {'with_filter': plugin_dir, 'without_filter': str(scratch / 'no-filters')}[case]

    clip = scratch / 'clip.png'
    run(image_check, 'make', str(clip), str(WIDTH), str(HEIGHT))
    run(tool, str(clip), str(scratch / 'tool.png'), '--quiet')

    # Under X: melt's Qt module, which reads Kdenlive's image clips and
    # composites its tracks, needs a display. A run of its own: HOME and
    # TMPDIR (where a killed run leaves a crash marker) in the scratch folder.
    env = dict(os.environ, HOME=str(scratch / 'home'), TMPDIR=str(scratch / 'tmp'),
               XDG_RUNTIME_DIR=str(scratch / 'tmp'), FREI0R_PATH=frei0r_path)
    out = scratch / 'alpha.mov'
    run('xvfb-run', '-a', melt, '-quiet', f'xml:{alpha_project(Path(project), scratch)}', 'out=0',
        '-consumer', f'avformat:{out}', *alpha_export_arguments(), env=env)

    bad, unequal = differences(rgba(ffmpeg, scratch / 'tool.png'), rgba(ffmpeg, out))
    for x, y, w, g in bad[:8]:
        print(f'({x}, {y}): tool {w}, Kdenlive export {g}')
    print(f'{case}: {len(bad)} of {WIDTH * HEIGHT} pixels differ from the tool in what the '
          f'compositor keeps; {unequal} differ in some byte')
    if case == 'with_filter' and bad:
        sys.exit(1)
    if case == 'without_filter' and not bad:
        sys.exit('the frame matches the tool without the filter: the comparison sees nothing')


if __name__ == '__main__':
    main()
