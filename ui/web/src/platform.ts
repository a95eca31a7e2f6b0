// The layout the page is given. The window always gets the mobile layout, whatever the operating system.

/** The platform whose layout the page shows: always "android". */
export async function getPlatformName(): Promise<string> {
  return 'android';
}

/** The prefix of every route path: "/" and the platform name. */
export async function getRoutePrefix(): Promise<string> {
  return `/${await getPlatformName()}`;
}
