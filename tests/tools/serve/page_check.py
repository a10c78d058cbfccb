#!/usr/bin/python3
"""The checking page of `velmar serve` in a real headless browser.

Starts the built `velmar serve` on a free loopback port, opens its page in
headless Chromium through its WebDriver, and checks what a coder does with
it: fill in the form for a demo case by keyboard, group it, and see the HRG,
the plug-in's response and the explanation's tree; read the items' labels and
the values the reference data accepts; paste a JSON request that ends in
"UZ01Z" and see the error HRG and its errors stand out, marked on the inputs
that caused them, with the steps that raised them open; change a spell and
compare; add and remove an episode; switch the method; fill the form from
every example request and group it as recorded. The expected answers are the
recorded responses in examples/ and the demo data's own files.

    tests/tools/serve/page_check.py BUILD_DIR [--screenshot FILE]
"""

import argparse
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.select import Select
from selenium.webdriver.support.ui import WebDriverWait

SOURCE = Path(__file__).resolve().parents[3]


def example(method: str, spell_id_prefix: str) -> tuple[dict, str]:
    """The example request whose spell "Id" starts with the prefix, and its recorded response."""
    requests = (SOURCE / "examples" / f"{method}.requests.jsonl").read_text().splitlines()
    responses = (SOURCE / "examples" / f"{method}.responses.jsonl").read_text().splitlines()
    for request, response in zip(requests, responses):
        parsed = json.loads(request)
        if parsed["Spell"]["Id"].startswith(spell_id_prefix):
            return parsed, response
    raise LookupError(f"no {method} example {spell_id_prefix}")


def start_service(build: Path) -> tuple[subprocess.Popen, int]:
    """Starts velmar serve on a free port and waits until it is ready."""
    service = subprocess.Popen(
        [str(build / "velmar"), "serve", "--listen", "127.0.0.1:0", "--threads", "2"],
        stderr=subprocess.PIPE, text=True)
    # One thread reads the service's log for as long as it runs (so that the
    # service never waits on a full pipe); the lines reach this one through a
    # queue, so that the deadline holds even when the service says nothing.
    lines: queue.Queue = queue.Queue()

    def read_log() -> None:
        for line in service.stderr:
            sys.stderr.write(line)
            lines.put(line)
        lines.put(None)

    threading.Thread(target=read_log, daemon=True).start()
    deadline = time.monotonic() + 60
    port = None
    prepared = False
    # "listening" and "prepared" may come in either order.
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            break
        if line is None:
            break
        found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", line)
        if found:
            port = int(found.group(1))
        prepared = prepared or "prepared" in line
        if port and prepared:
            return service, port
    service.kill()
    raise RuntimeError("velmar serve did not become ready")


def browser(profile: str) -> webdriver.Chrome:
    """Headless Chromium with a new empty profile and no background traffic."""
    options = webdriver.ChromeOptions()
    chromium = os.environ.get("VELMAR_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium:
        options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1100",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # Chromium's sandbox does not start as root (as in CI); users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = os.environ.get("VELMAR_CHROMEDRIVER") or shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


def all_examples() -> list[tuple[str, str]]:
    """Every example request with its recorded response."""
    pairs = []
    for requests in sorted((SOURCE / "examples").glob("*.requests.jsonl")):
        responses = requests.with_name(requests.name.replace(".requests.", ".responses."))
        pairs += zip(requests.read_text().splitlines(), responses.read_text().splitlines())
    return pairs


def validation_values(list_name: str) -> list[str]:
    """The values the demo data's validation list holds, read from its plain file."""
    rows = (SOURCE / "data" / "demo" / "ValidationLists.csv").read_text().splitlines()
    return [row.split(",", 1)[1] for row in rows if row.split(",", 1)[0] == list_name]


def label_of(driver: webdriver.Chrome, container, name: str):
    """The label of a data item's input: the item's code is in it."""
    return container.find_element(By.XPATH, f".//label[.//code[normalize-space(.)='{name}'] or "
                                            f"starts-with(normalize-space(.), '{name}')]")


def field(driver: webdriver.Chrome, episode: int, name: str):
    """The input of an episode's data item, found by its label as a user finds it."""
    fieldsets = driver.find_elements(By.CSS_SELECTOR, "fieldset.episode")
    return driver.find_element(By.ID, label_of(driver, fieldsets[episode], name).get_attribute("for"))


def post(port: int, path: str, body: str) -> str:
    """The service's answer to a JSON body, read beside the page."""
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body.encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.read().decode()


def paste(driver: webdriver.Chrome, text: str) -> None:
    """Puts a request into the JSON box and fills the form from it."""
    panel = driver.find_element(By.ID, "json-panel")
    if not panel.get_attribute("open"):
        panel.find_element(By.CSS_SELECTOR, "summary").click()
    box = driver.find_element(By.ID, "request-json")
    driver.execute_script("arguments[0].value = arguments[1];", box, text)
    driver.find_element(By.ID, "fill-form").click()


def wait_for_outcome(driver: webdriver.Chrome, previous=None):
    """The HRG of the next answer shown (None for an answer without one); `previous`
    is an element of the answer shown before, which the next one replaces."""
    wait = WebDriverWait(driver, 20)
    if previous is not None:
        wait.until(expected_conditions.staleness_of(previous))
    wait.until(expected_conditions.presence_of_element_located((By.ID, "outcome")))
    found = driver.find_elements(By.ID, "outcome-hrg")
    return found[0] if found else None


def shown(driver: webdriver.Chrome, element) -> bool:
    """Whether no closed details element hides the element (its summary stays in sight)."""
    return driver.execute_script("""
        const node = arguments[0];
        for (let details = node.closest('details'); details; details = details.parentElement.closest('details')) {
          const summary = details.querySelector(':scope > summary');
          if (!details.open && !(summary && summary.contains(node))) return false;
        }
        return true;""", element)


def check(condition: bool, message: str) -> None:
    if not condition:
        raise AssertionError(message)
    print(f"ok: {message}")


def run(build: Path, screenshot: Path | None) -> None:
    service, port = start_service(build)
    profile = tempfile.mkdtemp(prefix="velmar-page-")
    driver = None
    try:
        driver = browser(profile)
        driver.get(f"http://127.0.0.1:{port}/")
        WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "method").is_enabled())
        check("Velmar_2324" in driver.find_element(By.ID, "identity").text, "the page names the plug-in")

        # A demo case typed in by keyboard, and sent with Enter.
        request, recorded = example("apc", "APC-01")
        Select(driver.find_element(By.ID, "method")).select_by_value("APC")
        driver.find_element(By.ID, "spell-Id").send_keys(request["Spell"]["Id"])
        for name, value in request["Spell"]["Episodes"][0].items():
            field(driver, 0, name).send_keys(" ".join(value) if isinstance(value, list) else value)
        field(driver, 0, "TRETSPEF").send_keys(Keys.ENTER)
        hrg = wait_for_outcome(driver)
        expected = json.loads(recorded)
        check(hrg.text == expected["HRG"], f"the spell groups to {expected['HRG']} as recorded")
        check("error-hrg" not in hrg.get_attribute("class"), "a regular HRG is not marked as an error")
        raw = driver.find_element(By.ID, "raw-response").get_attribute("textContent")
        check(raw == recorded, "the page shows the plug-in's response byte for byte")
        cells = driver.find_elements(By.CSS_SELECTOR, "#episode-table tbody td")
        check(any(cell.text == expected["Episodes"][0]["HRG"] for cell in cells), "the episode's HRG is in its table")
        # The explanation: the method's steps as a tree; the entry chosen
        # lies inside a step and its search, which start folded and open by
        # keyboard.
        panel = WebDriverWait(driver, 20).until(expected_conditions.visibility_of_element_located((By.ID, "trace-panel")))
        check(panel.find_element(By.CSS_SELECTOR, "#trace summary").text == 'method "APC"',
              "the explanation starts with the method")
        step = panel.find_element(By.XPATH, ".//summary[normalize-space(.)='diagnosis HRG']")
        chosen = step.find_element(By.XPATH, "..").find_element(By.CSS_SELECTOR, ".found")
        check(not shown(driver, chosen), "a step's details start folded")
        step.send_keys(Keys.ENTER)
        driver.switch_to.active_element.send_keys(Keys.TAB)
        search = driver.switch_to.active_element
        check(search.text.startswith("trigger search"), "Tab moves into the opened step, to its trigger search")
        search.send_keys(Keys.ENTER)
        check(shown(driver, chosen) and chosen.text.startswith(f'=> "{expected["HRG"]}"'),
              "Enter opens the search, which shows the entry that gave the HRG")
        outcomes = [line.text for line in panel.find_elements(By.CSS_SELECTOR, ".chosen")]
        check(outcomes and outcomes[0].startswith(f'chosen: HRG "{expected["HRG"]}"') and "in step" in outcomes[0],
              "each record's explanation ends with the HRG chosen and the step that chose it")

        # Labels and the values the reference data accepts, from the data dictionary.
        sex = label_of(driver, driver.find_elements(By.CSS_SELECTOR, "fieldset.episode")[0], "SEX")
        check(sex.find_element(By.CSS_SELECTOR, ".label-text").text == "Sex", "SEX is labelled Sex")
        note = driver.find_element(By.ID, f"{sex.get_attribute('for')}-note").text
        check(note == "one of " + ", ".join(sorted(validation_values("SEX"), key=int)),
              f"SEX lists the values of the demo data's list SEX ({note})")
        admission = label_of(driver, driver.find_elements(By.CSS_SELECTOR, "fieldset.episode")[0], "ADMIMETH")
        check(admission.find_element(By.CSS_SELECTOR, ".label-text").text == "Admission method",
              "ADMIMETH is labelled Admission method")
        procedures = field(driver, 0, "Procedure")
        check(procedures.get_attribute("placeholder") == "e.g. W371 Z941",
              "the procedure list's example is procedure codes")
        diagnoses = field(driver, 0, "Diagnosis")
        check(driver.find_element(By.ID, f"{diagnoses.get_attribute('id')}-note").text.startswith(
              f"{len(request['Spell']['Episodes'][0]['Diagnosis'])} codes; one of "),
              "a code list says how many codes it holds")

        # Another episode, then away again; the limit of one-episode methods.
        driver.find_element(By.ID, "add-episode").click()
        check(len(driver.find_elements(By.CSS_SELECTOR, "fieldset.episode")) == 2, "Add episode adds an episode")
        check(driver.switch_to.active_element == field(driver, 1, "Id"), "the new episode takes the focus")
        driver.find_elements(By.CSS_SELECTOR, "fieldset.episode button.remove")[1].click()
        check(len(driver.find_elements(By.CSS_SELECTOR, "fieldset.episode")) == 1, "Remove takes it away")
        Select(driver.find_element(By.ID, "method")).select_by_value("EM")
        check(not driver.find_element(By.ID, "add-episode").is_enabled(), "EM takes one episode only")
        check(field(driver, 0, "Age").get_attribute("value") == request["Spell"]["Episodes"][0]["Age"],
              "switching the method keeps the values of fields it shares")

        # A pasted request that ends in the error HRG.
        request, recorded = example("apc", "APC-06")
        paste(driver, "{not json")
        check(driver.find_element(By.ID, "json-problem").text.startswith("Not JSON"), "text that is not JSON is refused")
        paste(driver, json.dumps(request))
        check(Select(driver.find_element(By.ID, "method")).first_selected_option.get_attribute("value") == "APC",
              "the pasted request chooses its method")
        check(field(driver, 0, "Diagnosis").get_attribute("value") == " ".join(request["Spell"]["Episodes"][0]["Diagnosis"]),
              "the pasted request fills the form")
        previous = driver.find_element(By.ID, "outcome-hrg")
        driver.find_element(By.ID, "group").click()
        hrg = wait_for_outcome(driver, previous)
        check(hrg.text == "UZ01Z" and "error-hrg" in hrg.get_attribute("class"), "UZ01Z is shown as an error HRG")
        messages = [cell.text for cell in driver.find_elements(By.CSS_SELECTOR, "table.errors td")]
        expected = json.loads(recorded)
        check(any(message == expected["Episodes"][0]["Errors"][0]["Message"] for message in messages),
              "the grouping error's message is listed")
        check(not driver.find_element(By.ID, "json-problem").is_displayed(),
              "an earlier Not JSON goes once a request is answered")
        first_error = expected["Episodes"][0]["Errors"][0]
        marked = driver.find_elements(By.CSS_SELECTOR, "fieldset.episode [aria-invalid='true']")
        check([input.get_attribute("data-field") for input in marked] == [first_error["Field"]],
              f"the error is marked on its input, {first_error['Field']}")
        mark = marked[0].find_element(By.XPATH, "..").find_element(By.CSS_SELECTOR, ".error-mark").text
        check(first_error["Message"] in mark and (not first_error["Value"] or f'"{first_error["Value"]}"' in mark),
              f"the mark says the message and the value ({mark})")
        WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#trace .trace-error"))
        errors = driver.find_elements(By.CSS_SELECTOR, "#trace .trace-error")
        check(any(first_error["Message"] in error.text and shown(driver, error) for error in errors),
              "the explanation marks where the error was raised, in steps that start open")
        marked[0].send_keys("0")
        item = marked[0].find_element(By.XPATH, "..")
        check("edited" in item.get_attribute("class") and "changed since" in driver.execute_script(
            "return getComputedStyle(arguments[0], '::after').content", item.find_element(By.CSS_SELECTOR, ".error-mark")),
              "an input edited since grouping keeps its mark, said to be of the value grouped")

        # Change and compare: the same child as an adult.
        request, recorded = example("em", "EM-06")
        paste(driver, json.dumps(request))
        previous = driver.find_element(By.ID, "outcome-hrg")
        driver.find_element(By.ID, "group").click()
        wait_for_outcome(driver, previous)
        age = field(driver, 0, "Age")
        age.clear()
        age.send_keys("45")
        driver.find_element(By.ID, "compare").click()
        WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#comparison-table tr.differs"))
        adult = dict(request, Spell=dict(request["Spell"], Episodes=[dict(request["Spell"]["Episodes"][0], Age="45")]))
        adult_hrg = json.loads(post(port, "/v1/group", json.dumps(adult)))["Episodes"][0]["HRG"]
        rows = [[cell.text for cell in row.find_elements(By.CSS_SELECTOR, "td")]
                for row in driver.find_elements(By.CSS_SELECTOR, "#comparison-table tr.differs")]
        check(rows == [["episode 1", "HRG", json.loads(recorded)["Episodes"][0]["HRG"], adult_hrg]],
              f"the comparison marks the one value that moved ({rows})")
        path = driver.find_element(By.ID, "first-difference").text
        check("combination search" in path and "I 06+T 03" in path, f"it names where the traces part ({path})")
        before = driver.find_element(By.CSS_SELECTOR, "#comparison .difference-before").text
        after = driver.find_element(By.CSS_SELECTOR, "#comparison .difference-after").text
        check('"AGE_CHILD"' in before and ": held" in before and ": not held" in after,
              "and shows the rule that held before and not after")

        # An episode without an Id is headed by its number.
        paste(driver, json.dumps({"Group": "EM", "Spell": {"Episodes": [{"Invest": ["05"], "Treat": ["12"]}]}}))
        previous = driver.find_element(By.ID, "outcome-hrg")
        driver.find_element(By.ID, "group").click()
        wait_for_outcome(driver, previous)
        headings = [heading.text for heading in driver.find_elements(By.CSS_SELECTOR, "#result h3")]
        check("Episode 1 errors" in headings and not any("undefined" in heading for heading in headings),
              f"an episode without an Id is headed by its number ({headings})")

        # Every example, pasted into the form and grouped from it, groups as
        # recorded: nothing of a request (extra items asked for, items the
        # method does not list) is lost on the way.
        for text, recorded in all_examples():
            paste(driver, text)
            previous = driver.find_element(By.ID, "outcome")
            driver.find_element(By.ID, "group").click()
            try:
                wait_for_outcome(driver, previous)
            except Exception:
                raise AssertionError(f"{text[:80]}: no answer; the page shows "
                                     f"{driver.find_element(By.ID, 'result').text[:300]!r}, "
                                     f"{driver.find_element(By.ID, 'json-problem').text!r}")
            raw = driver.find_element(By.ID, "raw-response").get_attribute("textContent")
            if raw != recorded:
                raise AssertionError(f"filled from the form, {json.loads(text)['Spell'].get('Id')} groups as\n"
                                     f"{raw}\nnot as recorded\n{recorded}")
        check(True, f"all {len(all_examples())} examples, filled into the form, group as recorded")
        wide = driver.execute_script("return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        check(wide <= 0, f"at 1400 px the page does not scroll sideways ({wide} px too wide)")
        problems = [entry for entry in driver.get_log("browser") if entry.get("level") in ("SEVERE", "WARNING")]
        check(not problems, f"the browser reports no errors, no blocked loads ({problems})")
        if screenshot:
            # A spell with errors marked on its inputs, then corrected and
            # compared: the form, the response, the comparison and the top of
            # the explanation in one picture.
            request, _ = example("apc", "APC-12")
            paste(driver, json.dumps(request))
            driver.find_element(By.CSS_SELECTOR, "#json-panel summary").click()
            previous = driver.find_element(By.ID, "outcome")
            driver.find_element(By.ID, "group").click()
            wait_for_outcome(driver, previous)
            WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#trace .trace-error"))
            age = field(driver, 0, "Age")
            age.clear()
            age.send_keys("67")
            driver.find_element(By.ID, "compare").click()
            WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#comparison-table tr.differs"))
            driver.set_window_size(1400, 2300)
            driver.execute_script("window.scrollTo(0, 0)")
            screenshot.parent.mkdir(parents=True, exist_ok=True)
            driver.save_screenshot(str(screenshot))
            print(f"screenshot: {screenshot}")
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        service.terminate()
        service.wait(timeout=30)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path, help="the build directory holding velmar and the plug-in")
    parser.add_argument("--screenshot", type=Path, help="save a screenshot of the page here")
    arguments = parser.parse_args()
    run(arguments.build.resolve(), arguments.screenshot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
