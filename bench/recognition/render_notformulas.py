"""Renders pictures that hold no formula, for the recognition benchmark's "not a formula" figures:
paragraphs of English and Chinese prose in several faces and sizes, light and dark, and crops of the
photos Debian ships with matplotlib and TeX Live. Usage (Debian's python3):

    /usr/bin/python3 bench/recognition/render_notformulas.py --out /tmp/notformulas [--seed N]

Writes <out>/prose-en-<n>.png, <out>/prose-zh-<n>.png and <out>/photo-<n>.png.
"""

import argparse
import os
import random
import textwrap

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

ENGLISH = [
    "The area of a circle grows with the square of its radius, so doubling the radius makes the area four times larger.",
    "A function is continuous at a point when its limit there exists and equals the value of the function.",
    "In this chapter we study sequences, series and the tests that decide whether a series converges.",
    "The experiment was repeated three times and the mean of the measured values is reported in the table below.",
    "Students should read the definition carefully before they try the exercises at the end of the section.",
    "Every bounded monotone sequence of real numbers converges, which is one form of the completeness axiom.",
    "The velocity of the particle is the derivative of its position with respect to time.",
    "We thank the reviewers for their helpful comments on an earlier version of this paper.",
    "Energy is neither created nor destroyed; it only changes from one form into another.",
    "Prove that the sum of the interior angles of any triangle in the plane is equal to two right angles.",
    "The probability of an event lies between zero and one, and the probabilities of all outcomes add up to one.",
    "A matrix is invertible exactly when its determinant is different from zero.",
]
CHINESE = [
    "圆的面积与半径的平方成正比，半径扩大到原来的两倍，面积就扩大到原来的四倍。",
    "如果函数在某一点的极限存在并且等于该点的函数值，就称函数在这一点连续。",
    "本章研究数列与级数，以及判断级数是否收敛的各种方法。",
    "实验重复进行了三次，下表给出了测量结果的平均值。",
    "同学们在做本节末尾的练习之前，应当先仔细阅读定义。",
    "单调有界数列必有极限，这是实数完备性的一种表述。",
    "质点的速度是位置对时间的导数，加速度是速度对时间的导数。",
    "能量既不会凭空产生，也不会凭空消失，只会从一种形式转化为另一种形式。",
    "证明：平面上任意三角形的三个内角之和等于两个直角。",
    "一个事件的概率介于零和一之间，所有可能结果的概率之和等于一。",
    "矩阵可逆的充分必要条件是它的行列式不等于零。",
    "已知等差数列的首项和公差，求它的前若干项之和。",
]
ENGLISH_FACES = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
]
CHINESE_FACES = [
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
]
PHOTOS = [
    "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
    "/usr/share/doc/texlive-doc/xelatex/cqubeamer/figure/CQU_Campus_D.jpg",
    "/usr/share/doc/texlive-doc/pdftex/samplepdftex/pic.jpg",
    "/usr/share/texlive/texmf-dist/tex/latex/beamertheme-npbt/images/NPBT_SC_background.jpg",
]


def paragraph(sentences, width_chars, face, size, r, dark):
    text = " ".join(r.sample(sentences, r.randint(1, 3))) if sentences is ENGLISH else "".join(
        r.sample(sentences, r.randint(1, 3)))
    array = lines_picture(text, width_chars, face, size, dark, r.randint(1, 6))
    if r.random() < 0.3:
        array = cv2.GaussianBlur(array, (0, 0), r.uniform(0.3, 0.8))
    return array


def lines_picture(text, width_chars, face, size, dark, most_lines=6):
    """text wrapped at width_chars characters into at most most_lines lines, as RGB pixels."""
    lines = textwrap.wrap(text, width_chars)[:most_lines]
    font = ImageFont.truetype(face, size)
    line_height = int(size * 1.5)
    width = max(int(font.getlength(line)) for line in lines) + 2 * size
    height = line_height * len(lines) + size
    background, ink = ((30, 30, 30), (230, 230, 230)) if dark else ((255, 255, 255), (20, 20, 20))
    picture = Image.new("RGB", (width, height), background)
    draw = ImageDraw.Draw(picture)
    for n, line in enumerate(lines):
        draw.text((size, size // 2 + n * line_height), line, font=font, fill=ink)
    return np.array(picture)


def photo_crop(path, r):
    picture = cv2.imread(path, cv2.IMREAD_COLOR)
    h, w = picture.shape[:2]
    cw, ch = int(w * r.uniform(0.3, 1.0)), int(h * r.uniform(0.3, 1.0))
    x, y = r.randint(0, w - cw), r.randint(0, h - ch)
    crop = picture[y:y + ch, x:x + cw]
    scale = r.uniform(200, 700) / max(cw, ch)
    return cv2.resize(crop, (max(8, int(cw * scale)), max(8, int(ch * scale))), interpolation=cv2.INTER_AREA)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=40, help="pictures of each kind")
    parser.add_argument("--seed", type=int, default=5150)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    r = random.Random(args.seed)
    for n in range(args.count):
        size = int(np.exp(r.uniform(np.log(13), np.log(40))))
        english = paragraph(ENGLISH, r.randint(30, 80), r.choice(ENGLISH_FACES), size, r, r.random() < 0.2)
        cv2.imwrite(os.path.join(args.out, "prose-en-%03d.png" % n), english[:, :, ::-1])
        chinese = paragraph(CHINESE, r.randint(12, 36), r.choice(CHINESE_FACES), size, r, r.random() < 0.2)
        cv2.imwrite(os.path.join(args.out, "prose-zh-%03d.png" % n), chinese[:, :, ::-1])
        photos = [p for p in PHOTOS if os.path.exists(p)]
        cv2.imwrite(os.path.join(args.out, "photo-%03d.png" % n), photo_crop(r.choice(photos), r))


if __name__ == "__main__":
    main()
