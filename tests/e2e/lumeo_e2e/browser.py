"""Real Chromium, headless, through selenium: opens a page and sends a file through its own form."""
import subprocess

_SCRIPT = r"""
import sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait
url, path, profile = sys.argv[1:4]
o = webdriver.ChromeOptions()
for a in ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile]:
    o.add_argument(a)
d = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=o)
d.set_page_load_timeout(60)
try:
    d.get(url)
    inputs = d.find_elements(By.CSS_SELECTOR, 'input[type=file]')
    if not inputs:
        print('no file field on ' + url + ':\n' + d.page_source[:2000])
        sys.exit(3)
    field = inputs[0]
    field.send_keys(path)
    form = field.find_element(By.XPATH, './ancestor::form')
    buttons = form.find_elements(By.CSS_SELECTOR, 'button[type=submit], input[type=submit]')
    if buttons:
        buttons[0].click()
    else:
        form.submit()
    # The page is replaced by the server's answer once the body has gone.
    WebDriverWait(d, 120).until(lambda d: not d.find_elements(By.CSS_SELECTOR, 'input[type=file]')
                                or d.execute_script('return document.readyState') == 'complete'
                                and d.current_url != url)
    print('answer: ' + d.current_url)
finally:
    d.quit()
"""


def upload(ctx, url, path, prefix=()):
    profile = ctx.path("chromium-profile")
    r = subprocess.run(list(prefix) + ["timeout", "180", "/usr/bin/python3", "-c", _SCRIPT, url, path, profile],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(ctx.path("chromium.log"), "w") as f:
        f.write(r.stdout)
    return r.returncode, r.stdout
