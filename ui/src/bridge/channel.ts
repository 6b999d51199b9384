import { hostTransport, type HostTransport } from './transport';

/** A one-way message channel passed to a command like any other argument. */
export class Channel {
  readonly id: number;

  constructor(onMessage: (message: unknown) => void, transport: HostTransport | undefined = hostTransport()) {
    if (!transport) throw new Error('Corvak bridge is not available');
    this.id = transport.openChannel(onMessage);
  }

  /** How the channel travels inside the argument object. */
  toJSON() {
    return { __kanal: this.id };
  }
}
