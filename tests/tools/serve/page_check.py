#!/usr/bin/python3
"""The checking page of `velmar serve` in a real headless browser.

Starts the built `velmar serve` on a free loopback port, opens its page in
headless Chromium through its WebDriver, and checks what a coder does with
it: fill in the form for a demo case by keyboard, group it, and see the HRG,
the plug-in's response and the explanation's tree; paste a JSON request that ends in "UZ01Z" and see
the error HRG and its errors stand out; add and remove an episode; switch the
method. The expected answers are the recorded responses in examples/.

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


def field(driver: webdriver.Chrome, episode: int, name: str):
    """The input of an episode's data item, found by its label as a user finds it."""
    fieldsets = driver.find_elements(By.CSS_SELECTOR, "fieldset.episode")
    label = fieldsets[episode].find_element(By.XPATH, f".//label[starts-with(normalize-space(.), '{name}')]")
    return driver.find_element(By.ID, label.get_attribute("for"))


def wait_for_outcome(driver: webdriver.Chrome, previous=None):
    wait = WebDriverWait(driver, 20)
    if previous is not None:
        wait.until(expected_conditions.staleness_of(previous))
    return wait.until(expected_conditions.presence_of_element_located((By.ID, "outcome-hrg")))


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
        chosen = step.find_element(By.XPATH, "..").find_element(By.CSS_SELECTOR, ".chosen")
        check(not shown(driver, chosen), "a step's details start folded")
        step.send_keys(Keys.ENTER)
        driver.switch_to.active_element.send_keys(Keys.TAB)
        search = driver.switch_to.active_element
        check(search.text.startswith("trigger search"), "Tab moves into the opened step, to its trigger search")
        search.send_keys(Keys.ENTER)
        check(shown(driver, chosen) and chosen.text.startswith(f'=> "{expected["HRG"]}"'),
              "Enter opens the search, which shows the entry that gave the HRG")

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
        driver.find_element(By.CSS_SELECTOR, "#json-panel summary").click()
        box = driver.find_element(By.ID, "request-json")
        box.clear()
        box.send_keys(json.dumps(request))
        driver.find_element(By.ID, "fill-form").click()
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
        WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#trace .trace-error"))
        driver.find_element(By.ID, "trace-open").click()
        errors = driver.find_elements(By.CSS_SELECTOR, "#trace .trace-error")
        check(any(expected["Episodes"][0]["Errors"][0]["Message"] in error.text for error in errors),
              "the explanation marks where the error was raised")
        problems = [entry for entry in driver.get_log("browser") if entry.get("level") in ("SEVERE", "WARNING")]
        check(not problems, f"the browser reports no errors, no blocked loads ({problems})")
        if screenshot:
            # The response and the top of the explanation in one picture.
            driver.find_element(By.ID, "trace-close").click()
            for summary in driver.find_elements(By.CSS_SELECTOR, "#trace summary")[:2]:
                summary.click()
            driver.set_window_size(1400, 1250)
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
