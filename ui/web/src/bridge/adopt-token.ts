// Imported first by the main module, so that it runs before any other module reads the address: the
// token goes from the address into session storage.

import { adoptAddressToken } from './credential';

adoptAddressToken();
