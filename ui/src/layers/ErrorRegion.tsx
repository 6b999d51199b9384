import { Component, type ErrorInfo, type ReactNode } from 'react';
import { translate } from '../i18n/i18n';
import { runQuietly } from '../bridge/flow';
import { ServicesContext, type PageServices } from '../bridge/services';

interface Props {
  bolge: string;
  tazele?: unknown;
  children?: ReactNode;
}

const STACK_LIMIT = 4000;

/** Keeps a failure while drawing inside one region of the screen and reports it. */
export class ErrorRegion extends Component<Props, { failed: boolean }> {
  static contextType = ServicesContext;
  declare context: PageServices;
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const err = error instanceof Error ? error : new Error(String(error));
    const yigin = `${err.stack ?? ''}${info.componentStack ?? ''}`.slice(0, STACK_LIMIT);
    runQuietly(() => this.context.invoke('on_yuz_cokmesi', { bolge: this.props.bolge, mesaj: err.message || err.name, yigin }));
  }

  componentDidUpdate(prev: Props) {
    if (this.state.failed && !Object.is(prev.tazele, this.props.tazele)) this.setState({ failed: false });
  }

  render() {
    if (this.state.failed) {
      return (
        <div className="hata-bolgesi" role="status" data-bolge={this.props.bolge}>
          {translate('error.region')}
        </div>
      );
    }
    return this.props.children;
  }
}
