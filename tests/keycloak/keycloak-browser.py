#!/usr/bin/python3
"""keycloak-browser.py URL: a person at a browser, for BROWSER in the tests
against the real Keycloak.

Headless Chromium, driven through Debian's chromedriver (python3-selenium),
opens URL (the authorization URL the program prints), fills in Keycloak's own
login form and submits it, then lets the program's callback page run, as a
user's browser does; nothing is posted to the callback but by that page.

  TESSEL_KEYCLOAK_USER, TESSEL_KEYCLOAK_PASSWORD   what the person types
  TESSEL_KEYCLOAK_WRONG_PASSWORD   typed first when set: the login form must
                                   then say the password was wrong, and the
                                   right one is typed into it
  TESSEL_KEYCLOAK_USER_CODE        the device login: URL is the realm's device
                                   page, where the person types this code, then
                                   logs in and answers Keycloak's question
                                   whether the device may have access
  TESSEL_KEYCLOAK_DEVICE_ANSWER    "yes" (the default) or "no" to that question
  TESSEL_TEST_BROWSER_LOG          where to write what happens (else stderr)
  SSL_CERT_FILE                    the authorities to trust (the tests' CA)

Chromium ignores SSL_CERT_FILE, so its certificates become the authorities of
an NSS database in a HOME of this run's own. Ends with status 0 once the
callback page has run (for the device login: once Keycloak's page says the
device login succeeded or, after "no", failed), 1 when a step takes more than
60 seconds or the whole run more than 150; leaves no browser behind either
way, and the last line of its log, "ended", says that its browser is gone.
"""

import os
import shutil
import subprocess
import signal
import sys
import tempfile
import time
import traceback

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

LIMIT = 60  # seconds for each step
WHOLE_LIMIT = 150  # seconds for the whole run


def log(text):
    print(f"keycloak-browser.py: {time.strftime('%H:%M:%S')} {text}", file=sys.stderr, flush=True)


def trust_store(home):
    """An NSS database under HOME holding the certificates of SSL_CERT_FILE."""
    nssdb = os.path.join(home, ".pki", "nssdb")
    os.makedirs(nssdb)
    subprocess.run(["certutil", "-N", "-d", "sql:" + nssdb, "--empty-password"], check=True)
    bundle = os.environ.get("SSL_CERT_FILE")
    if not bundle:
        return
    with open(bundle, encoding="ascii") as f:
        pems = f.read().split("-----END CERTIFICATE-----")
    for i, pem in enumerate(p for p in pems if "-----BEGIN CERTIFICATE-----" in p):
        subprocess.run(["certutil", "-A", "-d", "sql:" + nssdb, "-n", f"test authority {i}", "-t", "C,,"],
                       input=(pem.strip() + "\n-----END CERTIFICATE-----\n").encode(), check=True)


def wait_for(driver, what, test):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        try:
            found = test()
        except WebDriverException:
            found = None
        if found:
            return found
        time.sleep(0.1)
    raise TimeoutError(f"{what} did not come within {LIMIT} seconds; the page is {driver.current_url}")


def on_callback(driver):
    """Whether the browser has reached the program's callback page and its script has run."""
    try:
        url = driver.current_url
        if not url.startswith(("http://localhost:", "http://127.0.0.1:", "http://[::1]:")):
            return False
        message = driver.find_elements(By.ID, "message")
        # No page of the program's: its script posted, the login ended and
        # the program's server went before the page's reload (its way of
        # closing the window) came; Chromium shows its own error page.
        if not message:
            return True
        return message[0].text not in ("", "one sec...")
    except WebDriverException as e:
        # The page closed its own window.
        return "window" in str(e)


def type_password(driver, user, password):
    username = wait_for(driver, "Keycloak's login form", lambda: driver.find_element(By.ID, "username"))
    username.clear()
    username.send_keys(user)
    field = driver.find_element(By.ID, "password")
    field.clear()
    field.send_keys(password)
    driver.find_element(By.ID, "kc-login").click()


def device_login(driver, user, password, code, answer):
    """The device page: the user code, the login form, then the question."""
    field = wait_for(driver, "Keycloak's device page", lambda: driver.find_element(By.ID, "device-user-code"))
    field.send_keys(code)
    field.submit()
    log(f"typed the user code {code}")
    type_password(driver, user, password)

    def question_or_end():
        body = driver.find_element(By.TAG_NAME, "body").text
        if "Device Login Successful" in body or "Device Login Failed" in body:
            return "end"
        if driver.find_elements(By.ID, "kc-login") and driver.find_elements(By.ID, "kc-cancel"):
            return "question"
        return None

    if wait_for(driver, "the question or the end of the device login", question_or_end) == "question":
        driver.find_element(By.ID, "kc-login" if answer == "yes" else "kc-cancel").click()
        log(f"answered {answer}")
    wanted = "Device Login Successful" if answer == "yes" else "Device Login Failed"
    wait_for(driver, wanted, lambda: wanted in driver.find_element(By.TAG_NAME, "body").text)
    log(wanted)


def main():
    if len(sys.argv) != 2:
        print("usage: keycloak-browser.py URL", file=sys.stderr)
        return 2
    if os.environ.get("TESSEL_TEST_BROWSER_LOG"):
        out = open(os.environ["TESSEL_TEST_BROWSER_LOG"], "a", encoding="utf-8")
        os.dup2(out.fileno(), 1)
        os.dup2(out.fileno(), 2)
    user = os.environ["TESSEL_KEYCLOAK_USER"]
    password = os.environ["TESSEL_KEYCLOAK_PASSWORD"]
    wrong = os.environ.get("TESSEL_KEYCLOAK_WRONG_PASSWORD")

    def too_long(_signal, _frame):
        raise TimeoutError(f"the run took more than {WHOLE_LIMIT} seconds")

    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(WHOLE_LIMIT)
    work = tempfile.mkdtemp(prefix="tessel-keycloak-browser.")
    driver = None
    try:
        home = os.path.join(work, "home")
        trust_store(home)
        env = dict(os.environ, HOME=home, TMPDIR=os.path.join(work, "tmp"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
        os.makedirs(env["TMPDIR"])
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(flag)
        service = Service("/usr/bin/chromedriver", env=env, log_path=os.path.join(work, "chromedriver.log"))
        driver = webdriver.Chrome(service=service, options=options)
        driver.set_page_load_timeout(LIMIT)
        log(f"opening {sys.argv[1]}")
        driver.get(sys.argv[1])
        code = os.environ.get("TESSEL_KEYCLOAK_USER_CODE")
        if code:
            device_login(driver, user, password, code, os.environ.get("TESSEL_KEYCLOAK_DEVICE_ANSWER", "yes"))
            return 0
        if wrong is not None:
            type_password(driver, user, wrong)
            wait_for(driver, "the wrong-password message",
                     lambda: "Invalid username or password" in driver.find_element(By.TAG_NAME, "body").text)
            log("Keycloak refused the wrong password")
        type_password(driver, user, password)
        wait_for(driver, "the callback page", lambda: on_callback(driver))
        log("the callback page has run")
        # The page's POST may still be under way: give it a moment before the browser goes.
        time.sleep(0.5)
        return 0
    except Exception:  # noqa: BLE001 - every failure ends the run with its story in the log
        log("failed:\n" + traceback.format_exc())
        try:
            if driver is not None:
                log("page text: " + driver.find_element(By.TAG_NAME, "body").text[:2000])
        except WebDriverException:
            pass
        return 1
    finally:
        if driver is not None:
            try:
                driver.quit()
            except WebDriverException:
                pass
        shutil.rmtree(work, ignore_errors=True)
        log("ended")


if __name__ == "__main__":
    sys.exit(main())
