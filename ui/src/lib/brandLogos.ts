import type { BrandIcon } from './brandIcons';

/** A well-known brand: its name and mail domains. Its logo comes with the logos' own script. */
export interface Brand {
  title: string;
  domains: string[];
}

function brand(title: string, domains: string[]): Brand {
  return { title, domains };
}

/** The brands the page knows, in a fixed order; no domain stands in two rows. */
export const brands: readonly Brand[] = [
  brand('Google', ['google.com', 'youtube.com']),
  brand('YouTube', []),
  brand('Apple', ['apple.com']),
  brand('Facebook', ['facebook.com', 'facebookmail.com']),
  brand('Instagram', ['instagram.com']),
  brand('WhatsApp', ['whatsapp.com']),
  brand('Meta', ['meta.com']),
  brand('X', ['x.com', 'twitter.com']),
  brand('GitHub', ['github.com']),
  brand('GitLab', ['gitlab.com']),
  brand('Bitbucket', ['bitbucket.org']),
  brand('Atlassian', ['atlassian.com', 'atlassian.net']),
  brand('Discord', ['discord.com', 'discordapp.com']),
  brand('Zoom', ['zoom.us', 'zoom.com']),
  brand('Dropbox', ['dropbox.com', 'dropboxmail.com']),
  brand('Notion', ['notion.so', 'notion.com', 'makenotion.com']),
  brand('Figma', ['figma.com']),
  brand('Spotify', ['spotify.com']),
  brand('Netflix', ['netflix.com']),
  brand('PayPal', ['paypal.com', 'paypal.de', 'paypal.co.uk', 'paypal.fr', 'paypal.it', 'paypal.es', 'paypal.nl']),
  brand('Stripe', ['stripe.com']),
  brand('Wise', ['wise.com']),
  brand('Revolut', ['revolut.com']),
  brand('Klarna', ['klarna.com']),
  brand('Airbnb', ['airbnb.com']),
  brand('Booking.com', ['booking.com']),
  brand('Uber', ['uber.com']),
  brand('Lyft', ['lyft.com']),
  brand('Tesla', ['tesla.com']),
  brand('eBay', ['ebay.com', 'ebay.de', 'ebay.co.uk', 'ebay.fr', 'ebay.it', 'ebay.es', 'ebay.nl']),
  brand('Etsy', ['etsy.com']),
  brand('Shopify', ['shopify.com']),
  brand('AliExpress', ['aliexpress.com']),
  brand('Hotels.com', ['hotels.com']),
  brand('Zalando', ['zalando.com', 'zalando.de', 'zalando.co.uk', 'zalando.fr', 'zalando.it', 'zalando.es', 'zalando.nl']),
  brand('IKEA', ['ikea.com']),
  brand('Nike', ['nike.com']),
  brand('Adidas', ['adidas.com']),
  brand('Samsung', ['samsung.com']),
  brand('Sony', ['sony.com']),
  brand('PlayStation', ['playstation.com']),
  brand('Steam', ['steampowered.com']),
  brand('Epic Games', ['epicgames.com']),
  brand('Twitch', ['twitch.tv']),
  brand('Reddit', ['reddit.com', 'redditmail.com']),
  brand('Pinterest', ['pinterest.com']),
  brand('Snapchat', ['snapchat.com']),
  brand('TikTok', ['tiktok.com']),
  brand('Telegram', ['telegram.org']),
  brand('Signal', ['signal.org']),
  brand('Medium', ['medium.com']),
  brand('Substack', ['substack.com']),
  brand('WordPress', ['wordpress.com']),
  brand('Squarespace', ['squarespace.com']),
  brand('Wix', ['wix.com']),
  brand('MailChimp', ['mailchimp.com']),
  brand('HubSpot', ['hubspot.com']),
  brand('Zendesk', ['zendesk.com']),
  brand('Intercom', ['intercom.com']),
  brand('Cloudflare', ['cloudflare.com']),
  brand('DigitalOcean', ['digitalocean.com']),
  brand('Vercel', ['vercel.com']),
  brand('Netlify', ['netlify.com']),
  brand('Docker', ['docker.com']),
  brand('npm', ['npmjs.com']),
  brand('Stack Overflow', ['stackoverflow.com', 'stackexchange.com']),
  brand('Intel', ['intel.com']),
  brand('NVIDIA', ['nvidia.com']),
  brand('AMD', ['amd.com']),
  brand('Dell', ['dell.com']),
  brand('HP', ['hp.com']),
  brand('Lenovo', ['lenovo.com']),
  brand('ASUS', ['asus.com']),
  brand('Cisco', ['cisco.com']),
  brand('Red Hat', ['redhat.com']),
  brand('Ubuntu', ['ubuntu.com', 'canonical.com']),
  brand('Debian', ['debian.org']),
  brand('Mozilla', ['mozilla.org', 'mozilla.com']),
  brand('Brave', ['brave.com']),
  brand('DuckDuckGo', ['duckduckgo.com']),
  brand('Anthropic', ['anthropic.com']),
  brand('Hugging Face', ['huggingface.co']),
  brand('Duolingo', ['duolingo.com']),
  brand('Coursera', ['coursera.org']),
  brand('Udemy', ['udemy.com']),
  brand('Khan Academy', ['khanacademy.org']),
  brand('Trello', ['trello.com']),
  brand('Asana', ['asana.com']),
  brand('ClickUp', ['clickup.com']),
  brand('Linear', ['linear.app']),
  brand('Miro', ['miro.com']),
  brand('Airtable', ['airtable.com']),
  brand('Zapier', ['zapier.com']),
  brand('Typeform', ['typeform.com']),
  brand('Calendly', ['calendly.com']),
  brand('Xero', ['xero.com']),
  brand('QuickBooks', ['quickbooks.com']),
  brand('Intuit', ['intuit.com']),
  brand('Visa', ['visa.com']),
  brand('MasterCard', ['mastercard.com']),
  brand('American Express', ['americanexpress.com', 'aexp.com']),
  brand('Coinbase', ['coinbase.com']),
  brand('Binance', ['binance.com']),
  brand('Robinhood', ['robinhood.com']),
  brand('N26', ['n26.com']),
  brand('bunq', ['bunq.com']),
  brand('Deutsche Bank', ['deutsche-bank.de', 'db.com']),
  brand('Bank of America', ['bankofamerica.com']),
  brand('Chase', ['chase.com']),
  brand('Wells Fargo', ['wellsfargo.com']),
  brand('HSBC', ['hsbc.com', 'hsbc.co.uk', 'hsbc.com.hk']),
  brand('Barclays', ['barclays.co.uk', 'barclays.com']),
  brand('DHL', ['dhl.com', 'dhl.de']),
  brand('FedEx', ['fedex.com']),
  brand('UPS', ['ups.com']),
  brand('USPS', ['usps.com']),
  brand('DPD', ['dpd.com', 'dpd.co.uk', 'dpd.de', 'dpd.fr']),
  brand('Lufthansa', ['lufthansa.com']),
  brand('Ryanair', ['ryanair.com']),
  brand('easyJet', ['easyjet.com']),
  brand('KLM', ['klm.com']),
  brand('Air France', ['airfrance.fr', 'airfrance.com']),
  brand('British Airways', ['britishairways.com', 'ba.com']),
  brand('Emirates', ['emirates.com']),
  brand('Delta', ['delta.com']),
  brand('American Airlines', ['aa.com']),
  brand('United Airlines', ['united.com']),
  brand('Tripadvisor', ['tripadvisor.com']),
  brand('Expedia', ['expedia.com']),
  brand('Deliveroo', ['deliveroo.com', 'deliveroo.co.uk', 'deliveroo.fr']),
  brand('DoorDash', ['doordash.com']),
  brand('Just Eat', ['just-eat.com', 'just-eat.co.uk', 'justeattakeaway.com']),
  brand("McDonald's", ['mcdonalds.com']),
  brand('Starbucks', ['starbucks.com']),
  brand('Coca-Cola', ['coca-cola.com']),
  brand('HBO', ['hbo.com']),
  brand('SoundCloud', ['soundcloud.com']),
  brand('Deezer', ['deezer.com']),
  brand('TIDAL', ['tidal.com']),
  brand('Audible', ['audible.com']),
  brand('Goodreads', ['goodreads.com']),
  brand('IMDb', ['imdb.com']),
  brand('Wikipedia', ['wikipedia.org', 'wikimedia.org']),
  brand('Quora', ['quora.com']),
  brand('Glassdoor', ['glassdoor.com']),
  brand('Indeed', ['indeed.com']),
  brand('Upwork', ['upwork.com']),
  brand('Fiverr', ['fiverr.com']),
  brand('Patreon', ['patreon.com']),
  brand('Kickstarter', ['kickstarter.com']),
  brand('GoFundMe', ['gofundme.com']),
  brand('Strava', ['strava.com']),
  brand('Fitbit', ['fitbit.com']),
  brand('Garmin', ['garmin.com']),
  brand('Peloton', ['onepeloton.com']),
  brand('Headspace', ['headspace.com']),
  brand('Bitwarden', ['bitwarden.com']),
  brand('1Password', ['1password.com']),
  brand('LastPass', ['lastpass.com']),
  brand('NordVPN', ['nordvpn.com']),
  brand('ExpressVPN', ['expressvpn.com']),
  brand('Mullvad', ['mullvad.net']),
  brand('OVH', ['ovh.com', 'ovhcloud.com', 'ovh.net']),
  brand('Hetzner', ['hetzner.com']),
  brand('Scaleway', ['scaleway.com']),
  brand('GoDaddy', ['godaddy.com']),
  brand('Namecheap', ['namecheap.com']),
  brand('Gandi', ['gandi.net']),
  brand("Let's Encrypt", ['letsencrypt.org']),
  brand('Sentry', ['sentry.io']),
  brand('Datadog', ['datadoghq.com']),
  brand('Grafana', ['grafana.com']),
  brand('New Relic', ['newrelic.com']),
  brand('PagerDuty', ['pagerduty.com']),
  brand('CircleCI', ['circleci.com']),
  brand('JetBrains', ['jetbrains.com']),
  brand('Postman', ['postman.com']),
  brand('MongoDB', ['mongodb.com']),
  brand('Snowflake', ['snowflake.com']),
  brand('Databricks', ['databricks.com']),
  brand('Unsplash', ['unsplash.com']),
  brand('Dribbble', ['dribbble.com']),
  brand('Behance', ['behance.net']),
  brand('Vimeo', ['vimeo.com']),
  brand('Bandcamp', ['bandcamp.com']),
  brand('Vodafone', ['vodafone.com', 'vodafone.co.uk', 'vodafone.de', 'vodafone.it']),
  brand('Orange', ['orange.fr', 'orange.com']),
  brand('Verizon', ['verizon.com']),
  brand('O2', ['o2.co.uk', 'o2online.de']),
  brand('Threema', ['threema.ch']),
  brand('LINE', ['line.me']),
  brand('Webex', ['webex.com']),
  brand('SNCF', ['sncf.com', 'sncf-connect.com']),
  brand('Carrefour', ['carrefour.fr', 'carrefour.com']),
  brand('Auchan', ['auchan.fr']),
  brand('Fnac', ['fnac.com']),
  brand('Lidl', ['lidl.com', 'lidl.de', 'lidl.co.uk', 'lidl.fr', 'lidl.nl']),
  brand('Tesco', ['tesco.com']),
  brand('Target', ['target.com']),
];

/** Every listed domain to its brand, for looking a sender's domain up. */
const brandByDomain: ReadonlyMap<string, Brand> = new Map(
  brands.flatMap((row) => row.domains.map((domain) => [domain, row] as const)),
);

/** The part of an address after its last "@", trimmed and in lower case. */
export function domainOf(address: string): string {
  return address.slice(address.lastIndexOf('@') + 1).trim().toLowerCase();
}

/** The brand of an address at a listed domain or any of its subdomains; never by the top-level label alone. */
export function findBrand(address: string): Brand | null {
  const labels = domainOf(address).split('.');
  for (let start = 0; start < labels.length - 1; start++) {
    const row = brandByDomain.get(labels.slice(start).join('.'));
    if (row) return row;
  }
  return null;
}

/** Whether a brand colour is light enough to need dark ink on it. */
export function isLightColour(hex: string): boolean {
  const channel = (at: number) => parseInt(hex.slice(at, at + 2), 16);
  return 0.299 * channel(0) + 0.587 * channel(2) + 0.114 * channel(4) > 170;
}

let icons: ReadonlyMap<string, BrandIcon> | null = null;
let loading: Promise<void> | null = null;
const iconWatchers = new Set<() => void>();

/** Loads the logos' script, once; a failed load is tried again by the next call. */
export function loadBrandIcons(): Promise<void> {
  loading ??= import('./brandIcons').then(
    (script) => {
      icons = script.brandIcons;
      for (const watcher of [...iconWatchers]) watcher();
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** The brand's logo once the logos' script has loaded, else null. */
export function brandIcon(brand: Brand): BrandIcon | null {
  return icons?.get(brand.title) ?? null;
}

/** Calls the watcher when the logos arrive; answers the function that stops watching. */
export function watchBrandIcons(watcher: () => void): () => void {
  iconWatchers.add(watcher);
  return () => iconWatchers.delete(watcher);
}
