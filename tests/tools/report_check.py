#!/usr/bin/python3
"""The HTML report of `velmar compare` in a real headless browser.

Compares the example requests under the demo release and its successor
(data/demo-2425) with the built velmar, which writes the report through the
Python package; then opens the report in headless Chromium through its
WebDriver and checks it as a reader would see it: the page loads without
errors, every chart image is present, decoded and not empty, and every figure
the page shows from summary.json equals summary.json.

    tests/tools/report_check.py BUILD_DIR [--screenshot FILE]
"""

import argparse
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "serve"))

from page_check import browser, check  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
METHODS = ("apc", "acc", "pcc", "ncc", "nac", "em", "nrd")


def summary_figure(summary: dict, path: str):
    """The figure at a path of the page's data-figure: "groupingErrors.old", "methods.APC.spellsChanged"."""
    parts = path.split(".")
    if parts[0] == "methods":
        entries = [entry for entry in summary["methods"] if entry["method"] == parts[1]]
        if len(entries) != 1:
            raise AssertionError(f"{path}: summary.json has {len(entries)} entries for {parts[1]}")
        value, parts = entries[0], parts[2:]
    else:
        value = summary
    for part in parts:
        value = value[part]
    return value


def compare(build: Path, work: Path) -> Path:
    """Runs velmar compare with --report on the example requests; returns the report."""
    requests = work / "requests.jsonl"
    requests.write_text("".join((SOURCE / "examples" / f"{method}.requests.jsonl").read_text() for method in METHODS))
    report = work / "report.html"
    subprocess.run([str(build / "velmar"), "compare", "--old", str(build / "data" / "demo"),
                    "--new", str(build / "data" / "demo-2425"), "-o", str(work / "compare"), "--report",
                    str(report), "--jobs", "2", str(requests)], check=True)
    return report


def run(build: Path, screenshot: Path | None) -> None:
    work = Path(tempfile.mkdtemp(prefix="velmar-report-"))
    driver = None
    try:
        report = compare(build, work)
        summary = json.loads((work / "compare" / "summary.json").read_text())
        page = report.read_text()
        check("http://" not in page and "https://" not in page and "<script" not in page,
              "the report loads nothing from anywhere and runs no script")

        driver = browser(str(work / "profile"))
        driver.get(report.as_uri())
        check(driver.title == "Velmar release comparison", "the report loads")
        problems = [entry for entry in driver.get_log("browser") if entry.get("level") in ("SEVERE", "WARNING")]
        check(not problems, f"the browser reports no errors ({problems})")

        images = driver.find_elements(By.CSS_SELECTOR, "img.chart")
        check(len(images) == 5, "the five charts are there")
        for image in images:
            name = image.get_attribute("alt")
            width = driver.execute_script("return arguments[0].complete ? arguments[0].naturalWidth : 0", image)
            height = driver.execute_script("return arguments[0].naturalHeight", image)
            check(width > 100 and height > 100 and image.size["width"] > 0,
                  f"the chart \"{name}\" is decoded and shown ({width}x{height})")
            # Not one colour only: the image draws something.
            colours = driver.execute_script(
                "const image = arguments[0], canvas = document.createElement('canvas');"
                "canvas.width = image.naturalWidth; canvas.height = image.naturalHeight;"
                "const context = canvas.getContext('2d'); context.drawImage(image, 0, 0);"
                "const data = context.getImageData(0, 0, canvas.width, canvas.height).data, seen = new Set();"
                "for (let i = 0; i < data.length && seen.size < 10; i += 4 * 97) seen.add(data[i] * 65536 + data[i+1] * 256 + data[i+2]);"
                "return seen.size;", image)
            check(colours > 2, f"the chart \"{name}\" is not blank")

        cells = driver.find_elements(By.CSS_SELECTOR, "[data-figure]")
        check(len(cells) >= 10 + 7 * len(summary["methods"]), "the page shows the summary's figures")
        for cell in cells:
            path = cell.get_attribute("data-figure")
            value = summary_figure(summary, path)
            expected = f"{100 * value:.2f}%" if cell.get_attribute("data-format") == "percent" else str(value)
            if cell.text != expected:
                raise AssertionError(f"{path}: the page shows {cell.text!r}, summary.json holds {expected!r}")
        check(True, f"all {len(cells)} figures equal summary.json")
        check(summary["spellsChanged"] == 8, "the eight spells the changed rows move are counted")

        if screenshot:
            screenshot.parent.mkdir(parents=True, exist_ok=True)
            driver.set_window_size(1100, 1500)
            driver.save_screenshot(str(screenshot))
            print(f"screenshot: {screenshot}")
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path, help="the build directory holding velmar, the plug-in and data/")
    parser.add_argument("--screenshot", type=Path, help="save a screenshot of the report here")
    arguments = parser.parse_args()
    run(arguments.build.resolve(), arguments.screenshot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
