// A Prebid.js build carrying the Orvane adapter: the core, the consent modules whose
// data the adapter passes on, and the adapter. It defines the `pbjs` global.
import pbjs from 'prebid.js';
import 'prebid.js/modules/consentManagementTcf';
import 'prebid.js/modules/consentManagementUsp';
import 'prebid.js/modules/consentManagementGpp';
import '../modules/orvaneBidAdapter.js';

pbjs.processQueue();
