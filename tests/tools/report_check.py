#!/usr/bin/python3
"""The HTML reports of `velmar compare` and `velmar group` in a real headless browser.

Compares the example requests under the demo release and its successor
(data/demo-2425) with the built velmar, which writes the report through the
Python package; then opens the report in headless Chromium through its
WebDriver and checks it as a reader would see it: the page loads without
errors, every chart image is present, decoded and not empty, every figure
the page shows from summary.json equals summary.json, and each movement
names its sample spells and the changed reference rows that moved it (as
examples/demo-2425/README.md works them out, and as velmar refdata diff
lists them). Then groups the example extract, its spells spread over three
providers, into tables with a report, and reads back the causes of "UZ01Z",
the codes the classification does not know and the per-provider figures
against the tables and the extract themselves.

    tests/tools/report_check.py BUILD_DIR [--screenshot FILE] [--group-screenshot FILE]
"""

import argparse
import csv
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


# What moved each movement of the examples, as examples/demo-2425/README.md
# works it out from the tables before they were run.
EXPECTED_REASONS = {
    ("ACC", "XC05Z", "UZ01Z"): ["- ACC_CCUF,02"],
    ("APC", "EB10A", "EB10B"): ["~ Comorb_CC,E119: Value 1 -> 0"],
    ("APC", "DZ65A", "DZ65B"): ["~ Comorb_CC,E119: Value 1 -> 0"],
    ("APC", "DZ11A", "DZ11B"): ["~ LONG_STAY,SumListValues,EpiDurArray: Threshold 15 -> 21"],
    ("APC", "GA10A", "GA10C"): ["+ Core1,OPCS,J183,ALWAYS,DAYCASE: Result GA10C, Position 2"],
    ("NAC", "RD30Z", "WF01B"): ["- Core5,Default,0,ALWAYS,NAC_IMAGING: Result RD30Z, Position 3"],
    ("EM", "VB03Z", "VB02Z"): ['~ EM,Combination,"I 05+T 12",ALWAYS,ALWAYS: Result VB03Z -> VB02Z'],
}


def movements_of(change: dict) -> set:
    """The movements one changed spell made: each episode's HRG, and an APC spell's own."""
    moved = set()
    old, new = change["old"].get("Episodes", []), change["new"].get("Episodes", [])
    for before, after in zip(old, new):
        if before.get("HRG", "") != after.get("HRG", ""):
            moved.add((change["method"], before.get("HRG", ""), after.get("HRG", "")))
    if ("HRG" in change["old"] or "HRG" in change["new"]) and change["old"].get("HRG") != change["new"].get("HRG"):
        moved.add((change["method"], change["old"].get("HRG", ""), change["new"].get("HRG", "")))
    return moved


def check_reasons(driver, build: Path, work: Path) -> None:
    """Each movement's sample spells and changed reference rows, read back."""
    samples: dict = {}
    for line in (work / "compare" / "changed.jsonl").read_text().splitlines():
        change = json.loads(line)
        for movement in movements_of(change):
            if len(samples.setdefault(movement, [])) < 3:
                samples[movement].append(change["key"])
    diff = work / "diff"
    subprocess.run([str(build / "velmar"), "refdata", "diff", "--csv", str(diff), str(build / "data" / "demo"),
                    str(build / "data" / "demo-2425")], check=True, capture_output=True)
    listed = subprocess.run([str(build / "velmar"), "refdata", "diff", str(build / "data" / "demo"),
                             str(build / "data" / "demo-2425")], check=True, capture_output=True, text=True).stdout
    rows = driver.find_elements(By.CSS_SELECTOR, "table.movements tr[data-movement]")
    shown = {}
    for row in rows:
        movement = tuple(row.get_attribute("data-movement").split(" "))
        cells = row.find_elements(By.CSS_SELECTOR, "td")
        shown[movement] = (cells[5].text.splitlines(),
                           [change.text for change in cells[6].find_elements(By.CSS_SELECTOR, ".change")])
    check(set(shown) == set(EXPECTED_REASONS), f"the report lists the seven movements ({sorted(shown)})")
    for movement, (sample_keys, changes) in shown.items():
        check(sample_keys == samples[movement], f"{' '.join(movement)}: its samples are its first spells")
        check(changes == EXPECTED_REASONS[movement], f"{' '.join(movement)}: moved by {changes}")
        for change in changes:
            if change not in listed:
                raise AssertionError(f"{change} is not a row velmar refdata diff lists")
    check(True, "every change shown is a row velmar refdata diff lists")


def spread_over_providers(source: Path, target: Path) -> dict:
    """The example extract with its spells given three providers in turn; returns spell key to provider."""
    with source.open(newline="") as text:
        rows = list(csv.reader(text))
    header = rows[0]
    key, provider = header.index("PROVIDER_SPELL_ID"), header.index("PROVIDER_CODE")
    spells = list(dict.fromkeys(row[key] for row in rows[1:]))
    providers = {spell: ("RA1", "RB2", "RC3")[index % 3] for index, spell in enumerate(spells)}
    for row in rows[1:]:
        row[provider] = providers[row[key]]
    with target.open("w", newline="") as text:
        csv.writer(text).writerows(rows)
    return providers


def table_cells(driver, css: str) -> list:
    return [[cell.text for cell in row.find_elements(By.CSS_SELECTOR, "td")]
            for row in driver.find_elements(By.CSS_SELECTOR, f"table.{css} tr") if row.find_elements(By.CSS_SELECTOR, "td")]


def check_group_report(driver, build: Path, work: Path, screenshot: Path | None) -> None:
    """The data-quality view of a grouping run, read back from the tables and the extract."""
    extract = work / "extract.csv"
    providers = spread_over_providers(SOURCE / "examples" / "apc-extract.csv", extract)
    tables, report = work / "tables", work / "group.html"
    subprocess.run([str(build / "velmar"), "group", "--quiet", "--method", "APC", "--columns",
                    str(SOURCE / "examples" / "apc-extract.columns"), "--spell-key", "PROVIDER_SPELL_ID",
                    "--episode-order", "EPISODE_NO", "-o", "tables", "--report", "group.html", "extract.csv"],
                   check=True, cwd=work)
    with (tables / "episodes.csv").open(newline="") as text:
        episodes = list(csv.DictReader(text))
    with (tables / "errors.csv").open(newline="") as text:
        errors = list(csv.DictReader(text))
    # The causes of each UZ01Z episode: its own errors and its spell's.
    causes: dict = {}
    per_provider: dict = {}
    for episode in episodes:
        if episode["HRG"] != "UZ01Z":
            continue
        own = [f"{error['Field']}: {error['Message']}" for error in errors
               if error["PROVIDER_SPELL_ID"] == episode["PROVIDER_SPELL_ID"]
               and error["EpisodePosition"] in ("", episode["EpisodePosition"])]
        for cause in dict.fromkeys(own or ["(no grouping error)"]):
            causes[cause] = causes.get(cause, 0) + 1
            key = (providers[episode["PROVIDER_SPELL_ID"]], cause)
            per_provider[key] = per_provider.get(key, 0) + 1
    driver.get(report.as_uri())
    check(driver.title == "Velmar grouping report", "the grouping report loads")
    shown = {row[0]: int(row[1]) for row in table_cells(driver, "causes")}
    check(shown == causes, f"the causes of UZ01Z are those of the tables ({shown})")
    unknown = {}
    for error in errors:
        if error["Message"] == "is invalid":
            unknown[(error["Field"], error["Value"])] = unknown.get((error["Field"], error["Value"]), 0) + 1
    shown = {(row[0], row[1]): int(row[2]) for row in table_cells(driver, "unknown-codes")}
    check(shown == unknown, f"the codes the classification does not know are the tables' invalid values ({shown})")
    overview = {row[0]: (int(row[1]), int(row[2])) for row in table_cells(driver, "providers")}
    expected = {}
    for episode in episodes:
        name = providers[episode["PROVIDER_SPELL_ID"]]
        count, error_hrgs = expected.get(name, (0, 0))
        expected[name] = (count + 1, error_hrgs + (episode["HRG"] == "UZ01Z"))
    check(overview == expected, f"each provider's episodes and UZ01Z are counted from the extract ({overview})")
    shown = {(row[0], row[1]): int(row[2]) for row in table_cells(driver, "provider-causes")}
    check(shown == per_provider, "the causes per provider add up to the tables' per provider")
    images = driver.find_elements(By.CSS_SELECTOR, "img.chart")
    check(all(driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth > 100", image)
              for image in images), f"the report's {len(images)} charts are decoded")
    if screenshot:
        screenshot.parent.mkdir(parents=True, exist_ok=True)
        driver.set_window_size(1100, 2000)
        driver.save_screenshot(str(screenshot))
        print(f"screenshot: {screenshot}")


def run(build: Path, screenshot: Path | None, group_screenshot: Path | None = None) -> None:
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
        olds = {entry["method"] for entry in summary["methods"]}
        check(all(driver.find_elements(By.CSS_SELECTOR, f'[data-figure="methods.{method}.groupingErrors.old"]')
                  for method in olds), "the table per method shows the errors under the old release too")
        moved = [(row["OldHRG"], row["NewHRG"], int(row["Episodes"]))
                 for row in csv.DictReader((work / "compare" / "transitions.csv").read_text().splitlines())
                 if row["OldHRG"] != row["NewHRG"]]
        olds, news = len({old for old, _, _ in moved}), len({new for _, new, _ in moved})
        caption = driver.find_element(By.XPATH, "//figure[img[@alt='The largest movements']]/figcaption").text
        check(caption.startswith(f"The {min(olds, 12)} old HRGs and {min(news, 12)} new HRGs"),
              f"the heat map's caption counts the HRGs it shows ({caption})")
        check_reasons(driver, build, work)

        if screenshot:
            screenshot.parent.mkdir(parents=True, exist_ok=True)
            # The top of the report (the figures and the heat map), and beside
            # it FILE-movements.png: the movements with their reasons.
            driver.set_window_size(1100, 1600)
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(str(screenshot))
            movements = screenshot.with_name(f"{screenshot.stem}-movements{screenshot.suffix}")
            driver.set_window_size(1100, 900)
            heading = driver.find_element(By.XPATH, "//h2[contains(., 'Top movements')]")
            driver.execute_script("arguments[0].scrollIntoView()", heading)
            driver.save_screenshot(str(movements))
            print(f"screenshots: {screenshot}, {movements}")
        check_group_report(driver, build, work, group_screenshot)
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path, help="the build directory holding velmar, the plug-in and data/")
    parser.add_argument("--screenshot", type=Path,
                        help="save a screenshot of the comparison's report here, and one of its movements beside it")
    parser.add_argument("--group-screenshot", type=Path, help="save a screenshot of the grouping report here")
    arguments = parser.parse_args()
    run(arguments.build.resolve(), arguments.screenshot, arguments.group_screenshot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
