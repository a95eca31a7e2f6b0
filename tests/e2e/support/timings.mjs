// The page's paint timings, in milliseconds from navigation start (nothing for a paint not yet made).

/** { firstPaint, firstContentfulPaint } of the page's current document. */
export async function pageTimings(page) {
  return page.evaluate(() => {
    const at = (name) => performance.getEntriesByType('paint').find((entry) => entry.name === name)?.startTime;
    return { firstPaint: at('first-paint'), firstContentfulPaint: at('first-contentful-paint') };
  });
}
