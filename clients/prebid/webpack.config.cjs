// Builds dist/prebid-orvane.js from the npm package of Prebid.js, as Prebid's
// documentation describes for a build of one's own: webpack over the package's
// precompiled modules, here with the Orvane adapter. The adapter reaches the parts of
// Prebid.js that bid adapters are written against (bidderFactory, ortbConverter)
// through the "prebid-src" alias: the package's exports map lists only its modules.
const path = require('path');

module.exports = {
  mode: 'production',
  entry: path.resolve(__dirname, 'src/prebid-orvane.js'),
  output: {
    path: path.resolve(__dirname, 'dist'),
    filename: 'prebid-orvane.js',
  },
  resolve: {
    alias: {
      'prebid-src': path.resolve(__dirname, 'node_modules/prebid.js/dist/src'),
    },
  },
  devtool: false,
  performance: { hints: false },
};
